/*
 * Lets a master agent's settings for one outage override the shutdown timing and notification
 * actions while keeping the agent's own values. Hold saves the own timing and actions once, before
 * the first override. The Put methods change the live blocks and note which fields the master set.
 * AfterSet folds console changes into the saved values while the master's stay in force, Differs
 * and PutStored give a writer the saved values, and End restores them.
 */
#include "agent/engine/master_outage.h"

#include <algorithm>

#include "core/scp/scp.h"

namespace {

// Matches by SameAction, not by full contents; the predicate holds a reference to entry and must
// not outlive it.
auto SameActionAs(const KT_ActionEntry& entry) {
  return [&entry](const KT_ActionEntry& other) { return other.SameAction(entry); };
}

}  // namespace

void MasterOutageSettings::Hold() {
  // Only the first call of an outage saves, so later calls keep the values from before any
  // override.
  if (own_) return;
  own_ = Own{scp_.config.GetShutdownTiming(), scp_.notify.Actions()};
  master_ = {};
  total_set_ = start_set_ = turn_off_set_ = false;
  warnings_.clear();
}

// For shutMinutes 5, total battery time becomes 6 and start delay 5, each only if its setter
// returns 1; turning the UPS off is then cleared.
void MasterOutageSettings::PutUtilityFailure(int shutMinutes) {
  Hold();
  ConfigBlock& config = scp_.config;
  // What the setters refuse (a delay of 0) stays as it was, as before the outage.
  if (config.SetTotalBatteryTime(shutMinutes + 1) == 1) {
    master_.totalBatteryTime = config.GetTotalBatteryTime();
    total_set_ = true;
  }
  if (config.SetShutdownStartDelay(shutMinutes) == 1) {
    master_.startDelay = config.GetShutdownStartDelay();
    start_set_ = true;
  }
  PutLowBattery();
}

void MasterOutageSettings::PutLowBattery() {
  Hold();
  scp_.config.ClearTurnOffUps();
  master_.turnOffUps = 0;
  turn_off_set_ = true;
}

void MasterOutageSettings::PutWarning(const KT_ActionEntry& entry) {
  Hold();
  // Removing first replaces an entry for the same action instead of duplicating it; warnings_
  // likewise keeps one, the latest, per action.
  scp_.notify.RemoveAction(entry);
  scp_.notify.AddAction(entry);
  const auto listed = std::find_if(warnings_.begin(), warnings_.end(), SameActionAs(entry));
  if (listed != warnings_.end()) {
    *listed = entry;
  } else {
    warnings_.push_back(entry);
  }
}

void MasterOutageSettings::End() {
  if (!own_) return;
  scp_.config.PutShutdownTiming(own_->timing);
  scp_.notify.ReplaceActions(own_->actions);
  own_.reset();
  warnings_.clear();
}

ConfigBlock::ShutdownTiming MasterOutageSettings::InForce() const {
  // Requires a held outage; fields the master did not set come from the saved timing.
  ConfigBlock::ShutdownTiming timing = own_->timing;
  if (total_set_) timing.totalBatteryTime = master_.totalBatteryTime;
  if (start_set_) timing.startDelay = master_.startDelay;
  if (turn_off_set_) timing.turnOffUps = master_.turnOffUps;
  return timing;
}

void MasterOutageSettings::PutMasterWarnings() {
  scp_.notify.ReplaceActions(own_->actions);
  for (const KT_ActionEntry& w : warnings_) {
    scp_.notify.RemoveAction(w);
    scp_.notify.AddAction(w);
  }
}

void MasterOutageSettings::AfterSet(int blockId, int branch) {
  if (!own_) return;
  if (blockId == BLOCK_CONFIG) {
    const ConfigBlock::ShutdownTiming now = scp_.config.GetShutdownTiming();
    ConfigBlock::ShutdownTiming& own = own_->timing;
    // A field the master set that still holds the master's value was sent back as read.
    if (!total_set_ || now.totalBatteryTime != master_.totalBatteryTime) own.totalBatteryTime = now.totalBatteryTime;
    if (!start_set_ || now.startDelay != master_.startDelay) own.startDelay = now.startDelay;
    if (!turn_off_set_ || now.turnOffUps != master_.turnOffUps) own.turnOffUps = now.turnOffUps;
    // A console change to a master-set field goes into the saved timing only; the live block keeps
    // the master's value.
    scp_.config.PutShutdownTiming(InForce());
  } else if (blockId == BLOCK_NOTIFY && (branch == 0 || branch == 2)) {
    std::vector<KT_ActionEntry> actions = scp_.notify.Actions();
    for (const KT_ActionEntry& w : warnings_) {
      const auto sent = std::find_if(actions.begin(), actions.end(), SameActionAs(w));
      // Removed or changed by the console: that is the agent's own warning now.
      if (sent == actions.end() || !sent->SameContents(w)) continue;
      const auto own = std::find_if(own_->actions.begin(), own_->actions.end(), SameActionAs(w));
      // The agent's own entry for that action replaces the master's warning, or the warning is
      // dropped if there was none.
      if (own != own_->actions.end()) {
        *sent = *own;
      } else {
        actions.erase(sent);
      }
    }
    own_->actions = std::move(actions);
    PutMasterWarnings();
  }
}

bool MasterOutageSettings::Differs(int blockId) const {
  return own_.has_value() && (blockId == BLOCK_CONFIG || blockId == BLOCK_NOTIFY);
}

void MasterOutageSettings::PutStored(int blockId) {
  if (!own_) return;
  if (blockId == BLOCK_CONFIG) scp_.config.PutShutdownTiming(own_->timing);
  if (blockId == BLOCK_NOTIFY) scp_.notify.ReplaceActions(own_->actions);
}
