/*
 * Runs two monitoring jobs over the store. TPcHardwareListUpdateThread loads the stored hardware
 * rows once. After that, each tick either checks the web's hardware list, dropping rows the list
 * no longer names, or handles one queued seat hardware report: it stores a changed report, pushes
 * it to the consoles and queues an upload. TPcStatusThreads runs workers that drain the
 * status-report queue and merge each report into the status table, keeping extreme readings. Its
 * list thread loads the stored list once, prunes it against the web list, publishes it every
 * kPublishSeconds and uploads new rows every kUploadSeconds. The ticks do nothing, and taken
 * status reports are dropped, while the matching switch is not 2.
 */
#include "coreservice/monitoring/TPcHardwareThreads.h"

#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/storage/TDMOperate.h"
#include "coreservice/billing/TPcProtectSteps.h"
#include "coreservice/config/TConfigCSList.h"
#include "coreservice/monitoring/TMonitorInfoList.h"
#include "coreservice/monitoring/TMonitorRecords.h"
#include "platform/Json.h"

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <vector>

namespace quorvan::core {

namespace {

constexpr std::int32_t kUploadHardware = 4;
constexpr std::int32_t kUploadTemperature = 5;
// A report that equals the stored row on all of these keys is ignored, even when other keys
// differ.
constexpr const char* kComparedKeys[] = {"cpu",      "mainboard",      "ram",      "gpu",      "display",
                                         "harddisk", "network",        "camera",   "cpu_name", "mainboard_name",
                                         "ram_name", "gpu_name",       "display_name", "harddisk_name",
                                         "network_name", "camera_name"};

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A missing key gives an empty string. Under jsoncpp's conversion, a number or boolean comes back
// as its text, so 5 reads as "5".
std::string textOf(const Json::Value& object, const char* key) {
  const Json::Value& value = object[key];
  return !value.isNull() && value.isConvertibleTo(Json::stringValue) ? value.asString() : std::string();
}

// A string is parsed with std::stoll: "42abc" gives 42, while "abc" or an out-of-range value gives
// 0. A real within int range is truncated (36.7 gives 36), and arrays or objects give 0.
std::int64_t numberOf(const Json::Value& object, const char* key) {
  const Json::Value& value = object[key];
  if (value.isNull()) return 0;
  if (value.isString()) {
    try {
      return std::stoll(value.asString());
    } catch (const std::exception&) {
      return 0;
    }
  }
  return value.isConvertibleTo(Json::intValue) || value.isInt64() ? value.asInt64() : 0;
}

bool readObject(const std::string& text, Json::Value& value) {
  return platform::JsonRead(text, value) && value.isObject();
}

// Names of the web list's data array, upper case; false when the reply is no success.
bool webNames(const std::string& reply, std::set<std::string>& names) {
  Json::Value root;
  if (!readObject(reply, root)) return false;
  const Json::Value& status = root["status"];
  const Json::Value& data = root["data"];
  // An empty data array counts as failure, so an empty web list never deletes every row.
  if (status.isNull() || !status.isConvertibleTo(Json::intValue) || status.asInt() != 1 || !data.isArray() ||
      data.empty())
    return false;
  for (const auto& element : data) {
    // An element without pc_name adds an empty name.
    if (element.isObject()) names.insert(upper(textOf(element, "pc_name")));
  }
  return true;
}

}  // namespace

TPcHardwareListUpdateThread::TPcHardwareListUpdateThread(TMonitorInfoList& store, TConfigCSList& config,
                                                         storage::TDMOperate* storage, FetchFn fetch,
                                                         SendAllFn sendAll)
    : m_store(store), m_config(config), m_storage(storage), m_fetch(std::move(fetch)), m_sendAll(std::move(sendAll)) {}

void TPcHardwareListUpdateThread::Start(int tickMs) {
  // The mutable loaded flag runs Load once, on the ticker's own thread, before the first Tick, so
  // startup loading never blocks the caller of Start.
  m_ticker.StartTimed(tickMs, [this, tickMs, loaded = false]() mutable {
    if (!loaded) {
      loaded = true;
      Load();
    }
    Tick();
    // The list check is due every few seconds; reports are taken at the tick while they wait.
    return TTickThread::Paced(m_store.HasHardwareReport(), tickMs);
  });
}

void TPcHardwareListUpdateThread::Stop() { m_ticker.Stop(); }

int TPcHardwareListUpdateThread::Load() {
  std::vector<std::string> list;
  if (!m_storage || !m_storage->GetPcHardwareInfoList(list)) return 0;
  int count = 0;
  for (const auto& text : list) {
    Json::Value info;
    if (!readObject(text, info)) continue;
    const std::string name = upper(textOf(info, "pcname"));
    if (name.empty()) continue;
    // A row is pushed to the consoles only when the store accepted it.
    if (m_store.AddHardware(name, text) && m_sendAll) m_sendAll(TMonitorRecords::Hardware(name, text));
    // Pausing 30 ms after every tenth named row spreads a large load; count includes rows the
    // store refused.
    if (++count % 10 == 0) m_ticker.Pause(30);
  }
  return count;
}

// Renames the seat's keys to the web's names (gpu becomes gcard, harddisk becomes disk, camera
// becomes usb, and likewise for the _name keys) and wraps the one object in an array. A report
// that does not parse gives every field empty except pc_name.
std::string TPcHardwareListUpdateThread::UploadInfo(const std::string& pcName, const std::string& report) {
  Json::Value info;
  if (!readObject(report, info)) info = Json::Value(Json::objectValue);
  platform::JsonObjectWriter json;
  json.add("pc_name", pcName)
      .add("cpu", textOf(info, "cpu"))
      .add("mainboard", textOf(info, "mainboard"))
      .add("ram", textOf(info, "ram"))
      .add("gcard", textOf(info, "gpu"))
      .add("display", textOf(info, "display"))
      .add("disk", textOf(info, "harddisk"))
      .add("network", textOf(info, "network"))
      .add("usb", textOf(info, "camera"))
      .add("cpu_name", textOf(info, "cpu_name"))
      .add("mainboard_name", textOf(info, "mainboard_name"))
      .add("ram_name", textOf(info, "ram_name"))
      .add("gcard_name", textOf(info, "gpu_name"))
      .add("display_name", textOf(info, "display_name"))
      .add("disk_name", textOf(info, "harddisk_name"))
      .add("network_name", textOf(info, "network_name"))
      .add("usb_name", textOf(info, "camera_name"));
  return "[" + json.str() + "]";
}

// A known PC whose stored row parses and matches on every compared key returns false, with no
// storage write, console push or upload. A stored row that does not parse counts as changed and is
// overwritten.
bool TPcHardwareListUpdateThread::HandleReport(const std::string& report) {
  Json::Value info;
  if (!readObject(report, info)) return false;
  const std::string name = upper(textOf(info, "pcname"));
  if (name.empty()) return false;
  std::string stored;
  const bool known = m_store.GetHardware(name, stored);
  if (known) {
    Json::Value old;
    if (readObject(stored, old) && std::all_of(std::begin(kComparedKeys), std::end(kComparedKeys), [&](const char* key) {
          return textOf(old, key) == textOf(info, key);
        }))
      return false;
    m_store.SetHardware(name, report);
    if (m_storage) m_storage->UpdatePcHardwareInfo(name, report);
  } else {
    m_store.AddHardware(name, report);
    if (m_storage) m_storage->AddPcHardwareInfo(name, report);
  }
  if (m_sendAll) m_sendAll(TMonitorRecords::Hardware(name, report));
  // Hardware uploads go through TPcProtectSteps with kind kUploadHardware (4).
  TPcProtectSteps::AddUpload(m_storage, m_store, UploadInfo(name, report), kUploadHardware);
  return true;
}

// m_handledStamp moves only after a successful fetch, so a failed fetch is tried again at the next
// check.
void TPcHardwareListUpdateThread::checkList() {
  if (!m_config.GetIsWebLink() || !m_fetch) return;
  const std::int32_t stamp = m_config.GetChangeTimes().hardware_time;
  if (stamp == 0 || stamp == m_handledStamp) return;
  std::string reply;
  std::set<std::string> names;
  if (!m_fetch(reply) || !webNames(reply, names)) return;
  m_handledStamp = stamp;
  int count = 0;
  // The loop works on a copy of the table. The DeleteHardware result makes sure only a row still
  // present sends the drop record and deletes storage.
  for (const auto& row : m_store.GetHardwareTable()) {
    // Row names are upper-cased before the lookup, because webNames upper-cases the web's names.
    if (names.count(upper(row.PcName)) == 0 && m_store.DeleteHardware(row.PcName)) {
      if (m_sendAll) {
        platform::JsonObjectWriter json;
        json.add("pcname", row.PcName);
        m_sendAll(TMonitorRecords::JsonRecord(common::MSG_CON_PC_HARDWARE_DROP, json.str()));
      }
      if (m_storage) m_storage->DeletePcHardwareInfo(row.PcName);
    }
    if (++count % 10 == 0) m_ticker.Pause(10);
  }
}

void TPcHardwareListUpdateThread::Tick() {
  if (m_config.GetConfigInfo().HW_OPEN_START != 2) return;
  const std::int64_t now = common::LocalSecondsAsUtc(m_config.GetNowTime());
  // The first tick, a due interval, or a clock moved backwards makes this tick a list check only:
  // no report is taken on that tick.
  if (!m_checked || now - m_lastCheck >= kListCheckSeconds || now < m_lastCheck) {
    m_checked = true;
    m_lastCheck = now;
    checkList();
    return;
  }
  std::string report;
  // Otherwise at most one report is handled per tick.
  if (m_store.TakeHardwareReport(report)) HandleReport(report);
}

TPcStatusThreads::TPcStatusThreads(TMonitorInfoList& store, TConfigCSList& config, storage::TDMOperate* storage,
                                   FetchFn fetch)
    : m_store(store), m_config(config), m_storage(storage), m_fetch(std::move(fetch)) {}

TPcStatusThreads::~TPcStatusThreads() { Stop(); }

void TPcStatusThreads::Start(int workerTickMs, int listTickMs) {
  for (auto& worker : m_workers) {
    // Each wake takes every report that waits (the workers share them): one report a wake cost
    // each report a wake-up of its own.
    worker.StartTimed(workerTickMs, [this, &worker, workerTickMs, named = false]() mutable {
      if (!named) {
        named = true;
        ::pthread_setname_np(::pthread_self(), "status-worker");
      }
      std::string report;
      while (!worker.Stopping() && m_store.TakePcStatusReport(report)) handleTaken(report);
      return TTickThread::Paced(m_store.HasPcStatusReport(), workerTickMs);
    });
  }
  // Publishing and uploading are due every minute and every ten minutes.
  m_list.StartTimed(listTickMs, [this, listTickMs, loaded = false]() mutable {
    if (!loaded) {
      loaded = true;
      Load();
    }
    ListTick();
    return TTickThread::Paced(false, listTickMs);
  });
}

void TPcStatusThreads::Stop() {
  // The workers are stopped before the list thread.
  for (auto& worker : m_workers) worker.Stop();
  m_list.Stop();
}

// Handles at most one report. It returns false when none waited, when the switch is off, or when
// Handle rejected the report.
bool TPcStatusThreads::WorkerTick() {
  std::string report;
  return m_store.TakePcStatusReport(report) && handleTaken(report);
}

bool TPcStatusThreads::handleTaken(const std::string& report) {
  // Reports taken while the switch is off are dropped.
  if (m_config.GetConfigInfo().TEMPERATURE_OPEN_START != 2) return false;
  return Handle(report);
}

bool TPcStatusThreads::Handle(const std::string& report) {
  Json::Value info;
  if (!readObject(report, info)) return false;
  // The name is not upper-cased here: the status table matches names ignoring case. A missing time
  // gives 0.
  const std::string name = textOf(info, "pcname");
  if (name.empty()) return false;
  const auto time = static_cast<std::int32_t>(numberOf(info, "time"));
  // Read and written under the table's lock: two reports of a new PC taken by two workers at
  // once make one row with the extremes of both.
  return m_store.MergePcStatus(
      name,
      [&info](const std::string* storedText) -> std::optional<std::string> {
        Json::Value stored;
        if (storedText && readObject(*storedText, stored)) {
          // Keeps running maximums. Example: with a stored cpu_t_max of 70, a report with cpu_t 65
          // stays at 70, and one with cpu_t 80 stores 80.
          for (const auto& [key, reading] : {std::pair{"cpu_t_max", "cpu_t"}, std::pair{"mainboard_t_max", "mainboard_t"},
                                             std::pair{"gpu_t_max", "gpu_t"}, std::pair{"cpu_p_max", "cpu_p"}}) {
            info[key] = static_cast<Json::Int64>(std::max(numberOf(info, reading), numberOf(stored, key)));
          }
          // Keeps the running minimum. Example: a stored ram_f_min of 2048 and a report with ram_f
          // 1500 store 1500.
          info["ram_f_min"] = static_cast<Json::Int64>(std::min(numberOf(info, "ram_f"), numberOf(stored, "ram_f_min")));
          std::string text = platform::JsonWrite(info);
          // Returning nothing for identical text leaves the table and its changed flag untouched.
          // Any new field value, such as time, makes the text differ.
          if (text == *storedText) return std::nullopt;
          return text;
        }
        // A new PC, or a stored row that is no JSON object: this report's readings start it.
        for (const auto& [key, reading] : {std::pair{"cpu_t_max", "cpu_t"}, std::pair{"mainboard_t_max", "mainboard_t"},
                                           std::pair{"gpu_t_max", "gpu_t"}, std::pair{"ram_f_min", "ram_f"},
                                           std::pair{"cpu_p_max", "cpu_p"}}) {
          // The first report starts each extreme at its own reading.
          info[key] = static_cast<Json::Int64>(numberOf(info, reading));
        }
        return platform::JsonWrite(info);
      },
      true, time);
}

int TPcStatusThreads::Load() {
  std::string text;
  Json::Value list;
  if (!m_storage || !m_storage->GetPcStatusInfo(text) || !platform::JsonRead(text, list) || !list.isArray()) return 0;
  // The stored list is served to the consoles at once, before the table is rebuilt from it.
  m_store.SetPcStatusListJson(text);
  int count = 0;
  for (const auto& element : list) {
    if (!element.isObject()) continue;
    // A report handled meanwhile is newer than the stored list: its row stays, and stays one.
    m_store.MergePcStatus(
        upper(textOf(element, "pcname")),
        [&element](const std::string* stored) -> std::optional<std::string> {
          if (stored) return std::nullopt;
          return platform::JsonWrite(element);
        },
        false, static_cast<std::int32_t>(numberOf(element, "time")));
    if (++count % 10 == 0) m_list.Pause(30);
  }
  return count;
}

bool TPcStatusThreads::Publish() {
  std::vector<TMonitorStatusRow> rows;
  std::int32_t flag = 0;
  // Publishes only when the store reports a change since the last call and the flag is 1.
  // Otherwise the served list stays as it is.
  if (!m_store.GetPcStatusTableIfChanged(rows, flag) || flag != 1) return false;
  std::string text = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) text += ',';
    // Each row's Info text is joined as it stands into one JSON array.
    text += rows[i].Info;
  }
  text += ']';
  m_store.SetPcStatusListJson(text);
  if (m_storage) m_storage->SavePcStatusInfo(text);
  return true;
}

int TPcStatusThreads::Upload() {
  int batches = 0;
  std::vector<std::string> batch;
  double highest = m_uploadCursor;
  const auto flush = [&] {
    if (batch.empty()) return;
    std::string info = "[";
    for (std::size_t i = 0; i < batch.size(); ++i) info += (i > 0 ? "," : "") + batch[i];
    info += ']';
    m_store.AddUploadItem(common::NewUniqueId("PWI"), info, kUploadTemperature);
    batch.clear();
    ++batches;
  };
  for (const auto& row : m_store.GetPcStatusTable()) {
    // Only rows whose upload stamp (Number) is above the cursor go out.
    if (row.Number <= m_uploadCursor) continue;
    // The cursor also passes rows whose Info does not parse, so such rows are skipped for good.
    highest = std::max(highest, row.Number);
    Json::Value object;
    if (!readObject(row.Info, object)) continue;
    // The web expects pc_name, so it is copied from the seat's pcname key.
    object["pc_name"] = textOf(object, "pcname");
    batch.push_back(platform::JsonWrite(object));
    // Rows go out in batches of kBatch, each batch an upload item with a fresh "PWI" identifier.
    // For example, 2·kBatch+1 new rows give three items, the last holding one row.
    if (batch.size() == kBatch) flush();
  }
  flush();
  m_uploadCursor = highest;
  return batches;
}

void TPcStatusThreads::ListTick() {
  if (m_config.GetConfigInfo().TEMPERATURE_OPEN_START != 2) return;
  const std::int64_t now = common::LocalSecondsAsUtc(m_config.GetNowTime());
  // The first tick, a due interval, or a clock moved backwards runs the prune and publish step.
  if (!m_published || now - m_lastPublish >= kPublishSeconds || now < m_lastPublish) {
    m_published = true;
    m_lastPublish = now;
    const std::int32_t stamp = m_config.GetChangeTimes().temperature_time;
    std::string reply;
    std::set<std::string> names;
    // The prune runs only when temperature_time has moved and the web list was fetched.
    // m_handledStamp is set only then, so a failed fetch retries at the next publish.
    if (m_config.GetIsWebLink() && m_fetch && stamp != 0 && stamp != m_handledStamp && m_fetch(reply) &&
        webNames(reply, names)) {
      m_handledStamp = stamp;
      for (const auto& row : m_store.GetPcStatusTable()) {
        if (names.count(upper(row.PcName)) == 0) m_store.DeletePcStatus(row.PcName);
      }
    }
    // Publishing happens on every due interval, whether or not the prune ran.
    Publish();
  }
  // Uploading keeps its own interval, separate from publishing.
  if (!m_uploaded || now - m_lastUpload >= kUploadSeconds || now < m_lastUpload) {
    m_uploaded = true;
    m_lastUpload = now;
    Upload();
  }
}

}  // namespace quorvan::core
