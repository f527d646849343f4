#pragma once

#include <string>
#include <vector>

namespace quorvan::hardware {

// The ATA IDENTIFY blocks the disks answer, route by route: each block 512 bytes, 256 words in
// little-endian order whatever the route gave.
class DiskSource {
 public:
  virtual ~DiskSource() = default;
  // One list of blocks per route, in route order.
  virtual std::vector<std::vector<std::string>> IdentifyRoutes() = 0;
};

// This machine: /dev/sd* opened read-only, HDIO_GET_IDENTITY and then SG_IO ATA pass-through
// (IDENTIFY DEVICE). Disks that answer neither (NVMe, virtio) give no block.
class LinuxDiskSource : public DiskSource {
 public:
  std::vector<std::vector<std::string>> IdentifyRoutes() override;
};

// Recorded or built blocks per route.
class FixtureDiskSource : public DiskSource {
 public:
  explicit FixtureDiskSource(std::vector<std::vector<std::string>> routes = {}) : m_routes(std::move(routes)) {}
  std::vector<std::vector<std::string>> IdentifyRoutes() override { return m_routes; }

 private:
  std::vector<std::vector<std::string>> m_routes;
};

}  // namespace quorvan::hardware
