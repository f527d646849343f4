#pragma once

#include "Hardware/FileTree.h"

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

// This machine: the SPD EEPROMs as the kernel's SMBus drivers expose them
// (/sys/bus/i2c/devices/*/eeprom of the spd, ee1004 and eeprom drivers at 0x50-0x57), in address
// order. Nothing touches the chipset; without those drivers there is no image.
class LinuxSpdSource : public SpdSource {
 public:
  explicit LinuxSpdSource(FileTree& tree) : m_tree(tree) {}
  std::vector<std::string> ReadImages() override;

 private:
  FileTree& m_tree;
};

}  // namespace quorvan::hardware
