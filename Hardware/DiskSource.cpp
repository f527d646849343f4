/*
 * Gathers ATA IDENTIFY blocks from the sd and hd disks listed in /sys/block, in sorted device
 * order, over two routes: route 0 the HDIO_GET_IDENTITY ioctl, route 1 an SG_IO pass-through
 * command. Each route stores its blocks as 512 bytes of little-endian words.
 */
#include "Hardware/DiskSource.h"

#include <fcntl.h>
#include <linux/hdreg.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>

namespace quorvan::hardware {

namespace {

constexpr std::size_t kBlockBytes = 512;
constexpr unsigned kSgTimeoutMs = 5000;

std::vector<std::string> DiskDevices() {
  std::vector<std::string> devices;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/sys/block", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.compare(0, 2, "sd") == 0 || name.compare(0, 2, "hd") == 0) devices.push_back("/dev/" + name);
  }
  std::sort(devices.begin(), devices.end());
  return devices;
}

// HDIO_GET_IDENTITY answers the words in the processor's order; make them little-endian.
std::string FromHostWords(const unsigned char* bytes) {
  std::string block(kBlockBytes, '\0');
  for (std::size_t i = 0; i < kBlockBytes / 2; ++i) {
    std::uint16_t word;
    // memcpy reads each word in the processor's byte order without an unaligned access; the low
    // byte is then written first.
    std::memcpy(&word, bytes + 2 * i, 2);
    block[2 * i] = static_cast<char>(word & 0xFF);
    block[2 * i + 1] = static_cast<char>(word >> 8);
  }
  return block;
}

bool HdioIdentity(int fd, std::string& block) {
  unsigned char id[kBlockBytes] = {};
  if (ioctl(fd, HDIO_GET_IDENTITY, id) != 0) return false;
  block = FromHostWords(id);
  return true;
}

// ATA PASS-THROUGH (16) carrying IDENTIFY DEVICE; the data comes as the device sent it
// (little-endian words).
bool SgIdentity(int fd, std::string& block) {
  unsigned char cdb[16] = {0x85, 4 << 1, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0};
  unsigned char data[kBlockBytes] = {};
  unsigned char sense[32] = {};
  sg_io_hdr_t io{};
  io.interface_id = 'S';
  io.cmdp = cdb;
  io.cmd_len = sizeof cdb;
  io.dxferp = data;
  io.dxfer_len = sizeof data;
  io.dxfer_direction = SG_DXFER_FROM_DEV;
  io.sbp = sense;
  io.mx_sb_len = sizeof sense;
  io.timeout = kSgTimeoutMs;
  // Fails when the ioctl fails or the SG layer flags any error in the transfer.
  if (ioctl(fd, SG_IO, &io) != 0 || (io.info & SG_INFO_OK_MASK) != SG_INFO_OK) return false;
  block.assign(reinterpret_cast<char*>(data), sizeof data);
  // A transfer that left the buffer all zeros counts as no answer.
  return block.find_first_not_of('\0') != std::string::npos;
}

}  // namespace

std::vector<std::vector<std::string>> LinuxDiskSource::IdentifyRoutes() {
  // Always two lists, even when empty, so route indexes stay fixed.
  std::vector<std::vector<std::string>> routes(2);
  for (const std::string& device : DiskDevices()) {
    // Read-only: identifying a disk never writes to it.
    int fd = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    std::string block;
    // One device can add a block to both routes; DiskList keeps a single copy when the two are
    // equal.
    if (HdioIdentity(fd, block)) routes[0].push_back(block);
    if (SgIdentity(fd, block)) routes[1].push_back(block);
    ::close(fd);
  }
  return routes;
}

}  // namespace quorvan::hardware
