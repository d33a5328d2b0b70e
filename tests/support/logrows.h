// The access log as tests read it: its rows without the title line, each
// split at its commas. A field the log quoted because it holds a comma is not
// put back together: the tests' names hold none.
#pragma once

#include <string>
#include <vector>

namespace nbl::test {

// The fields of one row (a trailing empty field is kept).
inline std::vector<std::string> CsvFields(const std::string& row) {
  std::vector<std::string> fields(1);
  for (char c : row) {
    if (c == ',')
      fields.emplace_back();
    else
      fields.back().push_back(c);
  }
  return fields;
}

// The lines of text that end in `end`, without it (a last line without one is left out).
inline std::vector<std::string> LinesOf(const std::string& text, const std::string& end = "\r\n") {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t at; (at = text.find(end, from)) != std::string::npos; from = at + end.size())
    lines.push_back(text.substr(from, at - from));
  return lines;
}

// Every row of an access log after its title, as fields.
inline std::vector<std::vector<std::string>> AccessLogRows(const std::string& log) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> lines = LinesOf(log);
  for (size_t i = 1; i < lines.size(); ++i) rows.push_back(CsvFields(lines[i]));
  return rows;
}

}  // namespace nbl::test
