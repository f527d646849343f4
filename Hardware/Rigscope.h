#pragma once

// The C interface of libRigscope.so: the records a host passes in and the exported functions that
// fill them. Every text is a zero-terminated GBK text cut to its field on a character boundary.
// The Windows library used the stdcall convention; on x86-64 Linux there is one C convention.

#include <cstddef>
#include <cstdint>

#if defined(RIGSCOPE_BUILDING)
#define RIGSCOPE_EXPORT __attribute__((visibility("default")))
#else
#define RIGSCOPE_EXPORT
#endif

#pragma pack(push, 1)

// Ten 2,048-byte texts and 1,024 bytes that GetSysInfo leaves zero.
struct tagSysInfo {
  char os[2048];
  char processor[2048];  // vendor ";" brand
  char motherboard[2048];
  char bios[2048];
  char memory[2048];
  char disk[2048];
  char graphics[2048];
  char display[2048];
  char network[2048];
  char camera[2048];
  char reserved[1024];
};

// One category of tagHardwareInfo: the text as read, then the text after name substitution.
struct tagHardwareCategory {
  char read[1024];
  char substituted[1024];
};

struct tagHardwareInfo {
  tagHardwareCategory os;
  tagHardwareCategory processor;
  tagHardwareCategory motherboard;
  tagHardwareCategory bios;
  tagHardwareCategory memory;
  tagHardwareCategory disk;
  tagHardwareCategory graphics;
  tagHardwareCategory display;
  tagHardwareCategory network;
  tagHardwareCategory camera;
  char error[1024];
};

struct tagProcessorInfo {
  char vendor[13];
  char brand[49];
  char signature[34];
  std::int64_t logicalProcessors;
  std::int64_t processorCores;
  std::int64_t frequencyHz;
  std::int64_t l1InstructionCache;
  std::int64_t l1DataCache;
  std::int64_t l2Cache;
  std::int64_t l3Cache;
};

struct tagMotherboardInfo {
  char manufacturer[256];
  char product[256];
  char serialNumber[256];
  char version[256];
};

struct tagBiosInfo {
  char vendor[256];
  char version[256];
  char releaseDate[256];
};

struct tagMemoryInfo {
  char deviceLocator[256];
  char manufacturer[256];
  std::int32_t sizeMb;
  char serialNumber[256];
  char partNumber[256];
  std::int32_t speedMhz;
  char memoryType[256];
};

struct tagDiskInfo {
  char model[256];
  char serialNumber[256];
  char firmwareRevision[256];
  std::uint64_t capacityBytes;
  char mediaType[256];
};

struct tagMonitorInfo {
  char manufacturerId[256];
  char manufactureDate[256];
  char productCode[256];
  char empty[256];
  char serialNumber[256];
  char leftZero[256];
  char screenSize[256];
  char gamma[256];
  char powerSaving[256];
  char edidVersion[256];
  char signalType[256];
};

struct tagNetworkInfo {
  std::uint16_t vendorId;
  std::uint16_t deviceId;
  char name[256];
};

struct tagCameraInfo {
  std::uint16_t vendorId;
  std::uint16_t productId;
  char name[256];
};

// Only the four 32-bit fields are written; the bytes between them are the caller's.
struct tagSensorsInfo {
  std::int32_t field0;
  std::int32_t field4;
  std::uint8_t unused[1028];
  std::int32_t field1036;
  std::int32_t field1040;
};

#pragma pack(pop)

static_assert(sizeof(tagSysInfo) == 21504);
static_assert(offsetof(tagSysInfo, processor) == 2048 && offsetof(tagSysInfo, camera) == 18432 &&
              offsetof(tagSysInfo, reserved) == 20480);
static_assert(sizeof(tagHardwareInfo) == 21504);
static_assert(offsetof(tagHardwareInfo, processor) == 2048 &&
              offsetof(tagHardwareInfo, processor.substituted) == 3072 &&
              offsetof(tagHardwareInfo, camera) == 18432 && offsetof(tagHardwareInfo, error) == 20480);
static_assert(sizeof(tagProcessorInfo) == 152);
static_assert(offsetof(tagProcessorInfo, brand) == 13 && offsetof(tagProcessorInfo, signature) == 62 &&
              offsetof(tagProcessorInfo, logicalProcessors) == 96 &&
              offsetof(tagProcessorInfo, processorCores) == 104 &&
              offsetof(tagProcessorInfo, frequencyHz) == 112 &&
              offsetof(tagProcessorInfo, l1InstructionCache) == 120 &&
              offsetof(tagProcessorInfo, l1DataCache) == 128 && offsetof(tagProcessorInfo, l2Cache) == 136 &&
              offsetof(tagProcessorInfo, l3Cache) == 144);
static_assert(sizeof(tagMotherboardInfo) == 1024);
static_assert(offsetof(tagMotherboardInfo, product) == 256 &&
              offsetof(tagMotherboardInfo, serialNumber) == 512 && offsetof(tagMotherboardInfo, version) == 768);
static_assert(sizeof(tagBiosInfo) == 768);
static_assert(offsetof(tagBiosInfo, version) == 256 && offsetof(tagBiosInfo, releaseDate) == 512);
static_assert(sizeof(tagMemoryInfo) == 1288);
static_assert(offsetof(tagMemoryInfo, manufacturer) == 256 && offsetof(tagMemoryInfo, sizeMb) == 512 &&
              offsetof(tagMemoryInfo, serialNumber) == 516 && offsetof(tagMemoryInfo, partNumber) == 772 &&
              offsetof(tagMemoryInfo, speedMhz) == 1028 && offsetof(tagMemoryInfo, memoryType) == 1032);
static_assert(sizeof(tagDiskInfo) == 1032);
static_assert(offsetof(tagDiskInfo, serialNumber) == 256 && offsetof(tagDiskInfo, firmwareRevision) == 512 &&
              offsetof(tagDiskInfo, capacityBytes) == 768 && offsetof(tagDiskInfo, mediaType) == 776);
static_assert(sizeof(tagMonitorInfo) == 2816);
static_assert(offsetof(tagMonitorInfo, empty) == 768 && offsetof(tagMonitorInfo, signalType) == 2560);
static_assert(sizeof(tagNetworkInfo) == 260 && offsetof(tagNetworkInfo, deviceId) == 2 &&
              offsetof(tagNetworkInfo, name) == 4);
static_assert(sizeof(tagCameraInfo) == 260 && offsetof(tagCameraInfo, productId) == 2 &&
              offsetof(tagCameraInfo, name) == 4);
static_assert(sizeof(tagSensorsInfo) == 1044 && offsetof(tagSensorsInfo, field1036) == 1036 &&
              offsetof(tagSensorsInfo, field1040) == 1040);

// Size of the text buffer GetOSInfo writes into (the Windows interface left it unstated).
inline constexpr std::size_t kOsInfoBufferBytes = 2048;

extern "C" {
// 0 success, -1 failure, -2 capacity smaller than the records to write (nothing written).
RIGSCOPE_EXPORT int GetSysInfo(tagSysInfo* info);  // always 1
RIGSCOPE_EXPORT int GetHardwareInfo(tagHardwareInfo* info);
RIGSCOPE_EXPORT int GetOSInfo(char* text);  // kOsInfoBufferBytes
RIGSCOPE_EXPORT int GetProcessorInfo(tagProcessorInfo* info);
RIGSCOPE_EXPORT int GetMotherboardInfo(tagMotherboardInfo* info);
RIGSCOPE_EXPORT int GetBiosInfo(tagBiosInfo* info);
RIGSCOPE_EXPORT int GetMemoryInfo(tagMemoryInfo* modules, std::uint32_t capacity);
RIGSCOPE_EXPORT void* GetDiskInfo();
RIGSCOPE_EXPORT int GetGraphicsInfo(void* unused);
RIGSCOPE_EXPORT int GetVGAMonitorInfo(tagMonitorInfo* info);
RIGSCOPE_EXPORT int GetNetworkInfo(tagNetworkInfo* adapters, std::uint32_t capacity);
RIGSCOPE_EXPORT int GetCameraInfo(tagCameraInfo* cameras, std::uint32_t capacity);
RIGSCOPE_EXPORT int GetSensorsInfo(tagSensorsInfo* info);
RIGSCOPE_EXPORT int SetThreadSensorsStatus(std::int32_t value);  // always 1
RIGSCOPE_EXPORT int GetThreadSensorsStatus();
}

// Exported under their C++ (decorated) names, as the host binds them.
RIGSCOPE_EXPORT int GetHardDiskInfo(tagDiskInfo* disks, unsigned int capacity);
RIGSCOPE_EXPORT extern std::int32_t nRigscope;

// The decorated names a host passes to dlsym.
inline constexpr const char* kGetHardDiskInfoSymbol = "_Z15GetHardDiskInfoP11tagDiskInfoj";
inline constexpr const char* kRigscopeDataSymbol = "nRigscope";
