/*
 * Finds the first DRM connector whose edid file holds a full base block and decodes that block
 * into one entry of each parallel list. The checksum is tested first; on failure the lists stay
 * empty, and count, set to 1 when the file was found, goes back to 0.
 */
#include "Hardware/MonitorList.h"

#include "Hardware/RigscopeLog.h"
#include "Hardware/TextHelpers.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace quorvan::hardware {

namespace {

constexpr std::size_t kEdidBytes = 128;
constexpr const char* kDrm = "/sys/class/drm/";

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

}  // namespace

MonitorList::MonitorList(FileTree& tree) {
  std::string edid;
  if (FindMonitorEdid(tree, edid)) DecodeEdid(edid);
}

bool MonitorList::FindMonitorEdid(FileTree& tree, std::string& edid) {
  for (const std::string& connector : tree.List(kDrm)) {
    // Up to 1024 bytes are read, but only files of at least 128 bytes count; connectors are tried
    // in listing order.
    std::optional<std::string> bytes = tree.ReadFile(std::string(kDrm) + connector + "/edid", 1024);
    if (!bytes || bytes->size() < kEdidBytes) continue;
    edid = *bytes;
    count = 1;
    return true;
  }
  return false;
}

void MonitorList::DecodeEdid(const std::string& edidBytes) {
  std::string edid = edidBytes.substr(0, kEdidBytes);
  edid.resize(kEdidBytes, '\0');
  auto b = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(edid[i])); };

  std::string hex;
  unsigned sum = 0;
  for (std::size_t i = 0; i < kEdidBytes; ++i) {
    hex += Format("%02x ", b(i));
    if (i % 16 == 15) hex += "\n";
    sum += b(i);
  }
  RigscopeLog::Write("binary_moniter:%s", hex.c_str());
  // The 128 bytes of a valid block sum to a multiple of 256.
  if (sum % 256 != 0) {
    RigscopeLog::Write("%s", Gbk("显示器EDID校验失败,显示器获取过程终止.").c_str());
    count = 0;
    return;
  }

  unsigned w = b(8) * 256 + b(9);
  std::string manufacturer;
  // Bytes 8-9 pack three 5-bit letters, each added to 0x40; for example, 0x0421 gives AAA.
  manufacturer.push_back(static_cast<char>(0x40 + ((w >> 10) & 31)));
  manufacturer.push_back(static_cast<char>(0x40 + ((w >> 5) & 31)));
  manufacturer.push_back(static_cast<char>(0x40 + (w & 31)));

  double h = b(21);
  double v = b(22);
  // Bytes 21-22 hold width and height in centimetres: 53 and 30 give a 24.0-inch diagonal, and
  // their 0.57 ratio marks the screen as wide.
  double diagonal = std::sqrt((h / 2.54) * (h / 2.54) + (v / 2.54) * (v / 2.54));
  std::string wide = h != 0 && v / h > 0.4 && v / h < 0.65 ? Gbk("宽屏") : std::string();
  auto support = [&](unsigned bit) { return Gbk((b(24) >> bit) & 1 ? "支持" : "不支持"); };

  std::string name;
  const std::pair<std::size_t, const char*> descriptors[] = {{90, "进入区间三\n"}, {108, "进入区间四\n"}};
  for (const auto& [offset, note] : descriptors) {
    // Only the third and fourth descriptors are checked, and only tag 0xFC is used. Its text of up
    // to 13 bytes ends at a zero, and non-printable bytes become spaces.
    if (b(offset + 3) != 0xFC) continue;
    RigscopeLog::Write("%s", Gbk(note).c_str());
    std::string text;
    for (std::size_t i = offset + 5; i < offset + 18 && b(i) != 0; ++i)
      text.push_back(b(i) < 0x20 || b(i) >= 0x80 ? ' ' : edid[i]);
    name += text + " ";
  }

  versions.push_back(Format("%d.%d", b(18), b(19)));
  productCodes.push_back(Format("%02x%02x", b(11), b(10)));
  names.push_back(name);
  manufacturers.push_back(manufacturer);
  dates.push_back(Format(Gbk("%04d年 第%02d周").c_str(), b(17) + 1990, b(16)));
  reserved1.emplace_back();
  serialNumbers.push_back(Format("%02x-%02x-%02x-%02x", b(12), b(13), b(14), b(15)));
  reserved2.emplace_back();
  sizes.push_back(Format(Gbk("%3.1f英寸 %s").c_str(), diagonal, wide.c_str()));
  // Byte 23 holds gamma × 100 - 100; for example, 120 gives 2.20.
  gammas.push_back(Format("%4.2f", (b(23) + 100) / 100.0));
  powerManagement.push_back(Format("Active-Off:%s  Suspend:%s  Standby:%s", support(5).c_str(), support(6).c_str(),
                                   support(7).c_str()));
  signalTypes.push_back(Gbk(b(20) & 0x80 ? "数字信号" : "模拟信号"));
}

}  // namespace quorvan::hardware
