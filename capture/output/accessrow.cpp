#include "capture/output/accessrow.h"

namespace nbl {
namespace {

constexpr const char16_t* kStatusWords[] = {u"NotFind", u"Write", u"View",   u"New",
                                            u"Delete",  u"Open",  u"Rename", u"Denied"};

struct AttributeCode {
  uint32_t mask;
  const char16_t* code;
};

// In this order; the order of the rows, not of the bits, orders the codes.
constexpr AttributeCode kAttributeCodes[] = {
    {0x0, u"Non"},   {0x20, u"A"},   {0x800, u"C"},      {0x40, u"Res1"},  {0x10, u"D"},
    {0x4000, u"E"},  {0x2, u"H"},    {0x8000, u"V"},     {0x80, u"N"},     {0x2000, u"I"},
    {0x20000, u"X"}, {0x1000, u"O"}, {0x1, u"R"},        {0x400, u"L"},    {0x200, u"P"},
    {0x4, u"S"},     {0x100, u"T"},  {0x10000, u"Res2"}, {0x80000, u"PI"}, {0x100000, u"UPI"},
};

}  // namespace

const char16_t* ActionWord(RowAction action) {
  switch (action) {
    case RowAction::kConnect:
      return u"Connect";
    case RowAction::kDisConnect:
      return u"DisConnect";
    case RowAction::kAccess:
      break;
  }
  return u"Access";
}

const char16_t* StatusWord(int32_t status) {
  return status >= 0 && status < 8 ? kStatusWords[status] : kStatusWords[0];
}

void FileAttributesStatusDataSum(uint32_t attributes, U16 out[kAttrTextCap]) {
  size_t n = 0;  // every row has this column: its length is kept, not measured again
  for (const AttributeCode& row : kAttributeCodes) {
    if ((attributes & row.mask) == 0) continue;
    n += U16Copy(out + n, kAttrTextCap - n, row.code);
    n += U16Copy(out + n, kAttrTextCap - n, u"|");
  }
  out[n > 0 ? n - 1 : 0] = 0;
}

}  // namespace nbl
