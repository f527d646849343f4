#pragma once

#include <cstdint>
#include <string>

namespace quorvan::hardware {

// Every question the exports ask about the machine, one operation each, with the answers of a
// machine nothing is known about: "NULL" for texts, -1 for numbers. Texts are GBK. An export
// creates a system object for its call and destroys it before returning; the object keeps nothing.
class BaseSystem {
 public:
  virtual ~BaseSystem() = default;

  virtual std::string Platform();
  virtual std::string Compiler();
  virtual std::string OperatingSystem();
  virtual std::string Model();
  virtual std::string Motherboard();
  virtual std::string Bios();
  virtual std::string SystemLoad();
  virtual std::string Processor();
  virtual std::string Vendor();
  virtual std::string ProcessorId();
  virtual std::string ProcessorFeatures();
  virtual std::string ProcessorModel();
  virtual std::int64_t LogicalProcessors();
  virtual std::int64_t ProcessorCores();
  virtual std::int64_t PhysicalProcessors();
  virtual std::int64_t ProcessorFrequency();
  virtual std::int64_t L1InstructionCache();
  virtual std::int64_t L1DataCache();
  virtual std::int64_t L2Cache();
  virtual std::int64_t L3Cache();
  virtual std::int64_t BusFrequency();
  virtual std::string MemoryDevice();
  virtual std::string Disk();
  virtual std::string Graphics();
  virtual std::string Display();
  virtual std::string Network();
  virtual std::int64_t Simd();
  virtual std::string Camera();
};

}  // namespace quorvan::hardware
