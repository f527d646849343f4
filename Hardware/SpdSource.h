#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvan::hardware {

// The memory modules' SPD EEPROM images, in slot order. The Linux back end reads them through the
// kernel's SMBus drivers; a fixture hands out prepared images.
class SpdSource {
 public:
  virtual ~SpdSource() = default;
  // The images read, one per populated slot; empty when SPD cannot be read.
  virtual std::vector<std::string> ReadImages() = 0;
};

// Hands out the images it was given.
class FixtureSpdSource : public SpdSource {
 public:
  explicit FixtureSpdSource(std::vector<std::string> images = {}) : m_images(std::move(images)) {}
  std::vector<std::string> ReadImages() override { return m_images; }

 private:
  std::vector<std::string> m_images;
};

// This machine until the SMBus reader joins: no SPD, so the SMBIOS memory devices answer.
class NoSpdSource : public SpdSource {
 public:
  std::vector<std::string> ReadImages() override { return {}; }
};

}  // namespace quorvan::hardware
