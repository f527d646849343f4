/*
 * Adapts the seat's update information to the shared self-update starter. Offer copies the fields
 * into a common offer, with IsUpdate deciding whether the offer is allowed, and IsDue, Arguments
 * and Run all go through that offer. The constructor copies the starter's writer and start hooks
 * into public members so callers can replace them. Run works on a fresh copy of the starter that
 * carries the current hooks.
 */
#include "seatclient/control/TSeatSelfUpdate.h"

#include "common/UPublic.h"

namespace quorvan::seat {

common::TUpdateOffer TSeatSelfUpdate::Offer(const TUpdateInfo& update) {
  common::TUpdateOffer offer;
  offer.ownVersion = update.ownVersion;
  offer.newVersion = update.newVersion;
  offer.updateUrl = update.updateUrl;
  offer.archiveName = update.archiveName;
  offer.restartTarget = update.restartTarget;
  offer.allowed = update.IsUpdate;
  return offer;
}

bool TSeatSelfUpdate::IsDue(const TUpdateInfo& update) { return common::TSelfUpdateStart::IsDue(Offer(update)); }

std::vector<std::string> TSeatSelfUpdate::Arguments(const TUpdateInfo& update, const std::filesystem::path& ownProgram) {
  return common::TSelfUpdateStart::Arguments(Offer(update), ownProgram);
}

TSeatSelfUpdate::TSeatSelfUpdate(std::filesystem::path programFolder, std::filesystem::path ownProgram)
    : m_start(std::move(programFolder), ownProgram), m_ownProgram(std::move(ownProgram)) {
  // Seeded from the starter, so an owner that replaces neither hook gets the starter's own
  // behaviour.
  WriteUpdater = m_start.WriteUpdater;
  StartUpdater = m_start.StartUpdater;
}

std::filesystem::path TSeatSelfUpdate::UpdaterPath() const { return m_start.UpdaterPath(); }

TSeatSelfUpdate::TResult TSeatSelfUpdate::Run(const TUpdateInfo& update, std::string& why, std::string* askedId) const {
  if (!IsDue(update)) return TResult::NotDue;
  // The restart program's name becomes a file name beside the program.
  if (!update.runExe.empty() && !common::IsPlainName(update.runExe)) {
    why = "update restart name is no plain file name: " + update.runExe;
    return TResult::Refused;
  }
  // Run is const, so the hooks and MayAskInstalledStep are set on a copy and m_start stays as
  // constructed.
  common::TSelfUpdateStart start = m_start;
  start.WriteUpdater = WriteUpdater;
  start.StartUpdater = StartUpdater;
  start.MayAskInstalledStep = true;
  return start.Run(Offer(update), why, askedId);
}

}  // namespace quorvan::seat
