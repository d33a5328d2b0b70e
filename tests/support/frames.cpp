#include "tests/support/frames.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>

#include "capture/wire/link.h"

namespace nbl::test {
namespace {

void Put16LE(Bytes& b, size_t off, uint16_t v) {
  b[off] = static_cast<uint8_t>(v);
  b[off + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32LE(Bytes& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64LE(Bytes& b, size_t off, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[off + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
void Put32BE(Bytes& b, size_t off, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
uint32_t Get32BE(const Bytes& b, size_t off) {
  return static_cast<uint32_t>(b[off] << 24 | b[off + 1] << 16 | b[off + 2] << 8 | b[off + 3]);
}

// The Ethernet IPv4 frame's own headers alone, as a segment of no payload
// with these TCP flags; turned to go the other way when `reverse`. The
// sequence numbers and the sum are the caller's.
Bytes HeadersOnly(const Bytes& f, uint8_t flags, bool reverse) {
  const size_t ihl = (f[14] & 0x0Fu) * 4u;
  const size_t t = 14 + ihl;
  Bytes b(f.begin(), f.begin() + static_cast<long>(t + 20));
  if (reverse) {
    std::swap_ranges(b.begin() + 26, b.begin() + 30, b.begin() + 30);
    std::swap_ranges(b.begin() + static_cast<long>(t), b.begin() + static_cast<long>(t) + 2,
                     b.begin() + static_cast<long>(t) + 2);
  }
  b[16] = static_cast<uint8_t>((ihl + 20) >> 8);
  b[17] = static_cast<uint8_t>(ihl + 20);
  b[t + 12] = 5 << 4;
  b[t + 13] = flags;
  return b;
}

// Every frame of an Ethernet capture file.
std::vector<TimedFrame> ReadEthernetCapture(const std::string& path) {
  char err[kCaptureErrCap] = {0};
  auto source = OpenCaptureFile(path.c_str(), err);
  if (!source) throw std::runtime_error(err);
  if (source->Datalink() != kLinkEthernet) throw std::runtime_error(path + ": not Ethernet");
  std::vector<TimedFrame> frames;
  FrameHeader h;
  const uint8_t* data = nullptr;
  while (source->Next(&h, &data) == 1)
    frames.push_back({h.sec, h.usec, Bytes(data, data + h.caplen),
                      h.caplen != h.len ? std::optional<uint32_t>(h.len) : std::nullopt});
  return frames;
}

// An IPv4 TCP frame to the test server, captured whole.
bool WholeTcpToServer(const TimedFrame& frame) {
  const Bytes& f = frame.data;
  return !frame.wireLen && f.size() >= 34 && f[12] == 0x08 && f[13] == 0x00 && f[23] == 6 &&
         f.size() >= 14 + (f[14] & 0x0Fu) * 4u + 20 && std::memcmp(&f[30], kServer, 4) == 0;
}

void AppendUtf16(Bytes& b, const std::u16string& s) {
  for (char16_t c : s) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
}

}  // namespace

Bytes Smb2Bytes(const FrameSpec& s) {
  Bytes smb(64, 0);
  std::memcpy(smb.data(), s.protocolId, 4);
  Put16LE(smb, 4, 64);
  Put32LE(smb, 8, s.status);
  Put16LE(smb, 12, s.command);
  Put32LE(smb, 16, s.flags);
  Put32LE(smb, 20, s.nextCommand);
  Put64LE(smb, 24, s.messageId);
  Put32LE(smb, 32, s.processId);
  Put32LE(smb, 36, s.treeId);
  Put64LE(smb, 40, s.sessionId);
  smb.insert(smb.end(), s.body.begin(), s.body.end());
  return smb;
}

Bytes Compound(std::vector<Bytes> messages, bool related) {
  Bytes out;
  for (size_t i = 0; i < messages.size(); ++i) {
    Bytes& m = messages[i];
    if (i > 0 && related) Put32LE(m, 16, m[16] | 0x4u);
    if (i + 1 < messages.size()) {
      m.resize((m.size() + 7) / 8 * 8, 0);
      Put32LE(m, 20, static_cast<uint32_t>(m.size()));
    }
    out.insert(out.end(), m.begin(), m.end());
  }
  return out;
}

Bytes Netbios(const Bytes& smb) {
  Bytes out = {0, static_cast<uint8_t>(smb.size() >> 16), static_cast<uint8_t>(smb.size() >> 8),
               static_cast<uint8_t>(smb.size())};
  out.insert(out.end(), smb.begin(), smb.end());
  return out;
}

Bytes BuildSegment(const SegmentSpec& s) {
  Bytes f(12, 0);
  for (int i = 0; i < s.vlanTags; ++i) {
    const uint16_t tpid = i == 0 && s.vlanTags > 1 ? 0x88A8 : 0x8100;
    f.push_back(static_cast<uint8_t>(tpid >> 8));
    f.push_back(static_cast<uint8_t>(tpid));
    f.push_back(0);
    f.push_back(static_cast<uint8_t>(10 + i));  // VLAN id
  }
  f.push_back(s.ipv6 ? 0x86 : 0x08);
  f.push_back(s.ipv6 ? 0xDD : 0x00);
  const size_t ext = s.ipv6 && s.ipv6HopByHop ? 8 : 0;
  const size_t tcpAndData = 20 + s.payload.size();
  if (s.ipv6) {
    Bytes ip(40, 0);
    ip[0] = 0x60;
    ip[4] = static_cast<uint8_t>((tcpAndData + ext) >> 8);
    ip[5] = static_cast<uint8_t>(tcpAndData + ext);
    ip[6] = ext > 0 ? 0 : 6;
    ip[7] = 64;
    std::memcpy(&ip[8], s.fromServer ? kServer6 : kClient6, 16);
    std::memcpy(&ip[24], s.fromServer ? kClient6 : kServer6, 16);
    if (ext > 0) ip.insert(ip.end(), {6, 0, 1, 4, 0, 0, 0, 0});  // hop-by-hop: PadN, then TCP
    f.insert(f.end(), ip.begin(), ip.end());
  } else {
    Bytes ip(20, 0);
    ip[0] = 0x45;
    ip[2] = static_cast<uint8_t>((20 + tcpAndData) >> 8);
    ip[3] = static_cast<uint8_t>(20 + tcpAndData);
    ip[8] = 64;
    ip[9] = 6;
    std::memcpy(&ip[12], s.fromServer ? kServer : kClient, 4);
    std::memcpy(&ip[16], s.fromServer ? kClient : kServer, 4);
    f.insert(f.end(), ip.begin(), ip.end());
  }
  Bytes tcp(20, 0);
  const uint16_t sport = s.fromServer ? 445 : s.clientPort;
  const uint16_t dport = s.fromServer ? s.clientPort : 445;
  tcp[0] = static_cast<uint8_t>(sport >> 8);
  tcp[1] = static_cast<uint8_t>(sport);
  tcp[2] = static_cast<uint8_t>(dport >> 8);
  tcp[3] = static_cast<uint8_t>(dport);
  for (int i = 0; i < 4; ++i)
    tcp[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(s.seq >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i)
    tcp[8 + static_cast<size_t>(i)] = static_cast<uint8_t>(s.ack >> (24 - 8 * i));
  tcp[12] = 0x50;
  tcp[13] = s.tcpFlags;
  tcp[14] = static_cast<uint8_t>(s.window >> 8);
  tcp[15] = static_cast<uint8_t>(s.window);
  f.insert(f.end(), tcp.begin(), tcp.end());
  f.insert(f.end(), s.payload.begin(), s.payload.end());
  SetTcpChecksum(f);
  return f;
}

void SetTcpChecksum(Bytes& f) {
  TcpSegment seg;
  if (DecodeTcpSegment(ByteView(f.data(), f.size()), kLinkEn10Mb, &seg) != LinkResult::kTcp) return;
  const size_t at = static_cast<size_t>(seg.tcp.data() - f.data());
  f[at + 16] = f[at + 17] = 0;
  uint64_t sum = seg.pseudoSum;
  for (size_t i = 0; i < seg.tcp.size(); i += 2)
    sum += static_cast<uint64_t>(f[at + i] << 8 | (i + 1 < seg.tcp.size() ? f[at + i + 1] : 0));
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  f[at + 16] = static_cast<uint8_t>(~sum >> 8);
  f[at + 17] = static_cast<uint8_t>(~sum);
}

Bytes BuildFrame(const FrameSpec& s) {
  size_t ihl = 20 + s.ipOptions;
  size_t tcpLen = 20 + s.tcpOptions;
  Bytes payload = s.smbHeader ? Netbios(Smb2Bytes(s)) : s.body;
  Bytes f(14 + ihl + tcpLen, 0);
  f[12] = 0x08;  // IPv4
  f[14] = static_cast<uint8_t>(0x40 | (ihl / 4));
  size_t total = ihl + tcpLen + payload.size();
  f[16] = static_cast<uint8_t>(total >> 8);
  f[17] = static_cast<uint8_t>(total);
  f[22] = 64;
  f[23] = 6;  // TCP
  std::memcpy(&f[26], s.src, 4);
  std::memcpy(&f[30], s.dst, 4);
  size_t t = 14 + ihl;
  f[t] = static_cast<uint8_t>(s.srcPort >> 8);
  f[t + 1] = static_cast<uint8_t>(s.srcPort);
  f[t + 2] = static_cast<uint8_t>(s.dstPort >> 8);
  f[t + 3] = static_cast<uint8_t>(s.dstPort);
  f[t + 12] = static_cast<uint8_t>((tcpLen / 4) << 4);
  f[t + 13] = 0x18;  // PSH ACK
  f[t + 14] = f[t + 15] = 0xFF;
  for (size_t i = 0; i < s.tcpOptions; ++i) f[t + 20 + i] = 1;  // NOPs
  f.insert(f.end(), payload.begin(), payload.end());
  SetTcpChecksum(f);
  return f;
}

Bytes TreeConnectRequestBody(const std::u16string& path, std::optional<uint16_t> pathLength) {
  Bytes b(8, 0);
  Put16LE(b, 0, 9);
  Put16LE(b, 4, 64 + 8);
  Put16LE(b, 6, pathLength.value_or(static_cast<uint16_t>(path.size() * 2)));
  AppendUtf16(b, path);
  return b;
}

Bytes TreeConnectResponseBody() {
  Bytes b(16, 0);
  Put16LE(b, 0, 16);
  b[2] = 1;  // disk share
  return b;
}

Bytes CreateRequestBody(const std::u16string& name, std::optional<uint16_t> nameLength) {
  Bytes b(56, 0);
  Put16LE(b, 0, 57);
  Put16LE(b, 44, 64 + 56);
  Put16LE(b, 46, nameLength.value_or(static_cast<uint16_t>(name.size() * 2)));
  AppendUtf16(b, name);
  return b;
}

Bytes CreateResponseBody(uint32_t createAction, uint64_t fileId) {
  Bytes b(88, 0);
  Put16LE(b, 0, 89);
  Put32LE(b, 4, createAction);
  Put64LE(b, 64, fileId);
  Put64LE(b, 72, fileId);
  return b;
}

Bytes SetInfoRenameBody(const std::u16string& name, uint8_t fileInfoClass,
                        std::optional<uint32_t> fileNameLength) {
  Bytes b(52, 0);
  Put16LE(b, 0, 33);
  b[2] = 1;  // file information
  b[3] = fileInfoClass;
  Put32LE(b, 4, static_cast<uint32_t>(20 + name.size() * 2));
  Put16LE(b, 8, 64 + 32);
  Put32LE(b, 48, fileNameLength.value_or(static_cast<uint32_t>(name.size() * 2)));
  AppendUtf16(b, name);
  return b;
}

Bytes Ntlmssp(const NtlmFields& f) {
  auto text = [&](const std::u16string& s) {
    Bytes b;
    for (char16_t c : s) {
      b.push_back(static_cast<uint8_t>(c));
      if (f.unicode) b.push_back(static_cast<uint8_t>(c >> 8));
    }
    return b;
  };
  Bytes m = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
  m.resize(88, 0);  // fixed part, version and MIC
  Put32LE(m, 8, f.type);
  if (f.type != 3) {
    m.resize(40);
    Put32LE(m, 12, (f.unicode ? 1u : 2u) | f.extraFlags);
    return m;
  }
  // Payload: domain, user, workstation, then LM and NT responses.
  const Bytes fields[] = {text(f.domain), text(f.user), text(f.workstation), Bytes(24, 0),
                          Bytes(24, 0x5A)};
  const size_t at[] = {28, 36, 44, 12, 20};
  for (size_t i = 0; i < 5; ++i) {
    uint16_t len = static_cast<uint16_t>(fields[i].size());
    uint32_t off = static_cast<uint32_t>(m.size());
    if (at[i] == 36) {
      len = f.userLength.value_or(len);
      off = f.userOffset.value_or(off);
    }
    Put16LE(m, at[i], len);
    Put16LE(m, at[i] + 2, len);
    Put32LE(m, at[i] + 4, off);
    m.insert(m.end(), fields[i].begin(), fields[i].end());
  }
  Put32LE(m, 60, (f.unicode ? 1u : 2u) | 0x00088200u | f.extraFlags);
  return m;
}

Bytes Der(uint8_t tag, const Bytes& value) {
  Bytes out = {tag};
  const size_t n = value.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  }
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

Bytes SpnegoResp(const Bytes& token) {
  Bytes items = Der(0xA0, Der(0x0A, {1}));  // negState accept-incomplete
  Bytes mech = Der(0xA2, Der(0x04, token));
  items.insert(items.end(), mech.begin(), mech.end());
  return Der(0xA1, Der(0x30, items));
}

Bytes GssSpnegoInit(const Bytes& token) {
  const Bytes ntlmOid = Der(0x06, {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x02, 0x0A});
  Bytes items = Der(0xA0, Der(0x30, ntlmOid));  // mechTypes
  Bytes mech = Der(0xA2, Der(0x04, token));
  items.insert(items.end(), mech.begin(), mech.end());
  Bytes inner = Der(0x06, {0x2B, 0x06, 0x01, 0x05, 0x05, 0x02});
  Bytes init = Der(0xA0, Der(0x30, items));
  inner.insert(inner.end(), init.begin(), init.end());
  return Der(0x60, inner);
}

Bytes GssKerberos() {
  Bytes inner = Der(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x12, 0x01, 0x02, 0x02});
  inner.insert(inner.end(), {0x01, 0x00});   // AP-REQ token id
  Bytes apReq = Der(0x6E, Bytes(40, 0x11));  // an opaque AP-REQ
  inner.insert(inner.end(), apReq.begin(), apReq.end());
  return Der(0x60, inner);
}

Bytes SessionSetupRequestBody(const Bytes& blob, std::optional<uint16_t> blobOffset,
                              std::optional<uint16_t> blobLength) {
  Bytes b(24, 0);
  Put16LE(b, 0, 25);
  Put16LE(b, 12, blobOffset.value_or(64 + 24));
  Put16LE(b, 14, blobLength.value_or(static_cast<uint16_t>(blob.size())));
  b.insert(b.end(), blob.begin(), blob.end());
  return b;
}

Bytes SessionSetupResponseBody(uint16_t sessionFlags) {
  Bytes b(8, 0);
  Put16LE(b, 0, 9);
  Put16LE(b, 2, sessionFlags);
  Put16LE(b, 4, 64 + 8);
  return b;
}

int FakeSource::Next(FrameHeader* header, const uint8_t** data) {
  if (timeouts > 0) {
    --timeouts;
    return 0;
  }
  if (next_ >= frames_.size()) {
    if (endCode_ != 0 || !onQuiet) return endCode_ != 0 ? endCode_ : -2;
    ++quietReads;
    onQuiet();
    return 0;
  }
  const TimedFrame& f = frames_[next_++];
  header->sec = f.sec;
  header->usec = f.usec;
  header->caplen = static_cast<uint32_t>(f.data.size());
  header->len = f.wireLen.value_or(static_cast<uint32_t>(f.data.size()));
  *data = f.data.data();
  if (onFrame) onFrame(next_ - 1);
  return 1;
}

FakeCapture::FakeCapture() {
  CaptureDevice eth;
  eth.name = "veth-test";
  eth.hasDescription = true;
  eth.description = "test adapter";
  CaptureAddress a;
  a.family = kFamilyInet;
  std::memcpy(a.addr, kServer, 4);
  a.hasNetmask = true;
  uint8_t mask[4] = {255, 255, 255, 0};
  std::memcpy(a.netmask, mask, 4);
  eth.addresses.push_back(a);
  CaptureDevice bare;
  bare.name = "bare";
  devices = {eth, bare};
}

bool FakeCapture::ListDevices(std::vector<CaptureDevice>* out, char* err) {
  if (listFails) {
    std::strcpy(err, "no permission");
    return false;
  }
  *out = devices;
  return true;
}

std::unique_ptr<FrameSource> FakeCapture::OpenLive(const char* name, int, int, int, int ringBytes,
                                                   char* err) {
  openedRingBytes = ringBytes;
  if (openFails) {
    std::strcpy(err, "cannot open");
    return nullptr;
  }
  openedName = name;
  std::vector<TimedFrame> delivered = frames;
  if (sequence) SequenceFrames(&delivered);
  auto src = std::make_unique<FakeSource>(std::move(delivered), endCode, live);
  src->datalink = datalink;
  src->filterResult = filterResult;
  src->onQuiet = onQuiet;
  src->onFrame = onFrame;
  opened = src.get();
  return src;
}

void SequenceFrames(std::vector<TimedFrame>* frames) {
  std::map<Bytes, uint32_t> next;  // addresses and ports of a direction -> its next sequence number
  // Directions that sent data, in order, and a frame of each to answer from.
  std::vector<std::pair<Bytes, size_t>> talked;
  for (size_t n = 0; n < frames->size(); ++n) {
    Bytes& b = (*frames)[n].data;
    if (b.size() < 14 + 20 || b[12] != 0x08 || b[13] != 0x00) continue;
    const size_t ihl = (b[14] & 0x0Fu) * 4u;
    const size_t t = 14 + ihl;
    if (b.size() < t + 20) continue;
    const size_t total = static_cast<size_t>(b[16] << 8 | b[17]);
    const size_t tcpLen = (b[t + 12] >> 4) * 4u;
    Bytes key(b.begin() + 26, b.begin() + 34);
    key.insert(key.end(), b.begin() + static_cast<long>(t), b.begin() + static_cast<long>(t) + 4);
    Bytes peer(b.begin() + 30, b.begin() + 34);
    peer.insert(peer.end(), b.begin() + 26, b.begin() + 30);
    peer.insert(peer.end(), b.begin() + static_cast<long>(t) + 2,
                b.begin() + static_cast<long>(t) + 4);
    peer.insert(peer.end(), b.begin() + static_cast<long>(t), b.begin() + static_cast<long>(t) + 2);
    uint32_t& seq = next.try_emplace(key, 1000u).first->second;
    const uint32_t ack = next.try_emplace(peer, 1000u).first->second;
    Put32BE(b, t + 4, seq);
    Put32BE(b, t + 8, ack);
    if (total > ihl + tcpLen) {
      seq += static_cast<uint32_t>(total - ihl - tcpLen);
      bool known = false;
      for (const auto& d : talked) known = known || d.first == key;
      if (!known) talked.emplace_back(key, n);
    }
    SetTcpChecksum(b);
  }
  // A real stream's last data is acknowledged: each side that sent some gets
  // a pure ACK from the other, at the capture's last time.
  if (frames->empty()) return;
  const TimedFrame last = frames->back();
  for (const auto& [key, n] : talked) {
    Bytes b = HeadersOnly((*frames)[n].data, 0x10, true);  // ACK
    const size_t t = 14 + (b[14] & 0x0Fu) * 4u;
    Bytes peer(b.begin() + 26, b.begin() + 34);
    peer.insert(peer.end(), b.begin() + static_cast<long>(t), b.begin() + static_cast<long>(t) + 4);
    const uint32_t seq = next.try_emplace(peer, 1000u).first->second;
    Put32BE(b, t + 4, seq);
    Put32BE(b, t + 8, next[key]);
    SetTcpChecksum(b);
    TimedFrame f;
    f.sec = last.sec;
    f.usec = last.usec;
    f.data = std::move(b);
    frames->push_back(std::move(f));
  }
}

void WritePcap(const std::string& path, const std::vector<TimedFrame>& frames) {
  pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65536);
  pcap_dumper_t* d = pcap_dump_open(dead, path.c_str());
  if (d == nullptr) throw std::runtime_error(pcap_geterr(dead));
  for (const TimedFrame& f : frames) {
    struct pcap_pkthdr h {};
    h.ts.tv_sec = static_cast<time_t>(f.sec);
    h.ts.tv_usec = f.usec;
    h.caplen = static_cast<uint32_t>(f.data.size());
    h.len = f.wireLen.value_or(h.caplen);
    pcap_dump(reinterpret_cast<u_char*>(d), &h, f.data.data());
  }
  pcap_dump_close(d);
  pcap_close(dead);
}

size_t WriteFragmented(const std::string& from, const std::string& to, size_t dataBytes) {
  std::vector<TimedFrame> out;
  uint16_t id = 1;
  size_t carried = 0;
  for (const TimedFrame& frame : ReadEthernetCapture(from)) {
    const Bytes& f = frame.data;
    const bool toServer = WholeTcpToServer(frame);
    const size_t ihl = toServer ? (f[14] & 0x0Fu) * 4u : 0;
    const size_t total = toServer ? static_cast<size_t>(f[16] << 8 | f[17]) : 0;
    if (!toServer || total < ihl || total - ihl <= dataBytes || 14 + total > f.size()) {
      out.push_back(frame);
      continue;
    }
    std::vector<TimedFrame> pieces;
    for (size_t offset = 0; offset < total - ihl; offset += dataBytes) {
      const size_t n = std::min(dataBytes, total - ihl - offset);
      Bytes piece(f.begin(), f.begin() + static_cast<long>(14 + ihl));
      piece[16] = static_cast<uint8_t>((ihl + n) >> 8);
      piece[17] = static_cast<uint8_t>(ihl + n);
      piece[18] = static_cast<uint8_t>(id >> 8);
      piece[19] = static_cast<uint8_t>(id);
      const size_t frag = (offset + n < total - ihl ? 0x2000 : 0) | offset / 8;
      piece[20] = static_cast<uint8_t>(frag >> 8);
      piece[21] = static_cast<uint8_t>(frag);
      piece.insert(piece.end(), f.begin() + static_cast<long>(14 + ihl + offset),
                   f.begin() + static_cast<long>(14 + ihl + offset + n));
      pieces.push_back({frame.sec, frame.usec, piece, std::nullopt});
    }
    if (carried % 2 == 1) std::reverse(pieces.begin(), pieces.end());
    ++carried;
    ++id;
    out.insert(out.end(), pieces.begin(), pieces.end());
  }
  WritePcap(to, out);
  return carried;
}

size_t WriteWithAttacks(const std::string& from, const std::string& to) {
  std::vector<TimedFrame> out;
  size_t attacked = 0;
  uint16_t spoofedPort = 61000;
  for (const TimedFrame& frame : ReadEthernetCapture(from)) {
    const Bytes& f = frame.data;
    const size_t t = 14 + (f.size() > 14 ? (f[14] & 0x0Fu) * 4u : 0);
    const bool toServer = WholeTcpToServer(frame);
    if (!toServer || f.size() <= t + (f[t + 12] >> 4) * 4u) {
      out.push_back(frame);
      continue;
    }
    ++attacked;
    const size_t tcpLen = (f[t + 12] >> 4) * 4u;
    const uint32_t seq = Get32BE(f, t + 4);
    auto add = [&out, &frame](Bytes b) {
      out.push_back({frame.sec, frame.usec, std::move(b), std::nullopt});
    };
    Bytes garbled = f;  // other bytes, a wrong sum: the server drops it
    for (size_t i = t + tcpLen; i < garbled.size(); ++i) garbled[i] ^= 0x5A;
    SetTcpChecksum(garbled);
    garbled[t + 16] ^= 0x01;
    add(garbled);
    Bytes spoofed = f;  // the same request on a connection the server never had
    spoofed[t] = static_cast<uint8_t>(spoofedPort >> 8);
    spoofed[t + 1] = static_cast<uint8_t>(spoofedPort);
    SetTcpChecksum(spoofed);
    add(spoofed);
    Bytes reset = HeadersOnly(spoofed, 0x04, true);  // the server's RST
    Put32BE(reset, t + 4, Get32BE(f, t + 8));
    Put32BE(reset, t + 8, 0);
    SetTcpChecksum(reset);
    add(reset);
    ++spoofedPort;
    add(f);
    Bytes ahead = garbled;  // a good sum, far beyond the window
    Put32BE(ahead, t + 4, seq + (1u << 30));
    SetTcpChecksum(ahead);
    add(ahead);
    Bytes farReset = HeadersOnly(f, 0x04, false);
    Put32BE(farReset, t + 4, seq + (1u << 30));
    SetTcpChecksum(farReset);
    add(farReset);
  }
  WritePcap(to, out);
  return attacked;
}

}  // namespace nbl::test
