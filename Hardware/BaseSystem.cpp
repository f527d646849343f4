/*
 * Gives the answers for a machine nothing is known about: the shared "NULL" text for each text
 * query, -1 for each number, and fixed labels for platform and display passed through Gbk so that
 * every text is GBK.
 */
#include "Hardware/BaseSystem.h"

#include "Hardware/ProcessorIdentity.h"
#include "Hardware/TextHelpers.h"

namespace quorvan::hardware {

namespace {
const char* const kUnknown = "NULL";
}

std::string BaseSystem::Platform() { return Gbk(" 32位 "); }
// The compiler's own version string is pasted in when this file is built, so the answer names the
// compiler that built the library, not anything found on the machine.
std::string BaseSystem::Compiler() { return "GCC " __VERSION__; }
std::string BaseSystem::OperatingSystem() { return kUnknown; }
std::string BaseSystem::Model() { return kUnknown; }
std::string BaseSystem::Motherboard() { return kUnknown; }
std::string BaseSystem::Bios() { return kUnknown; }
std::string BaseSystem::SystemLoad() { return kUnknown; }
std::string BaseSystem::Processor() { return kUnknown; }
std::string BaseSystem::Vendor() { return kUnknown; }
std::string BaseSystem::ProcessorId() { return kUnknown; }
std::string BaseSystem::ProcessorFeatures() { return kUnknown; }
// Built from the virtual Processor and ProcessorId, so a derived system that answers those two
// gets a model without overriding this; here both are "NULL".
std::string BaseSystem::ProcessorModel() { return ProcessorIdentity::ProcessorModel(Processor(), ProcessorId()); }
std::int64_t BaseSystem::LogicalProcessors() { return -1; }
std::int64_t BaseSystem::ProcessorCores() { return -1; }
std::int64_t BaseSystem::PhysicalProcessors() { return -1; }
std::int64_t BaseSystem::ProcessorFrequency() { return -1; }
std::int64_t BaseSystem::L1InstructionCache() { return -1; }
std::int64_t BaseSystem::L1DataCache() { return -1; }
std::int64_t BaseSystem::L2Cache() { return -1; }
std::int64_t BaseSystem::L3Cache() { return -1; }
std::int64_t BaseSystem::BusFrequency() { return -1; }
std::string BaseSystem::MemoryDevice() { return kUnknown; }
std::string BaseSystem::Disk() { return kUnknown; }
std::string BaseSystem::Graphics() { return kUnknown; }
std::string BaseSystem::Display() { return Gbk("默认显示器"); }
std::string BaseSystem::Network() { return kUnknown; }
std::int64_t BaseSystem::Simd() { return -1; }
std::string BaseSystem::Camera() { return kUnknown; }

}  // namespace quorvan::hardware
