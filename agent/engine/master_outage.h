// What a master agent's commands put in force on this agent for one outage: its utility-failure
// command sets the total battery time, the shutdown start delay and the turn-the-UPS-off
// setting, and it and the restored and low-battery commands each replace one console warning
// (events 3, 4 and 5). They are this agent's settings while the outage lasts, and what the
// consoles read; they are not its stored configuration:
//   - the record files (config.dat, notify.dat) keep the agent's own values all the while
//     (this is the view the daemon writes them through);
//   - a console's SET during the outage that carries a value in force for the outage as it
//     read it (an unchanged dialog) keeps the agent's own value; one that carries another
//     value makes that the agent's own, and the master's value stays in force for the outage;
//   - when the outage ends (End, after the restored command's warning has run), the agent's
//     own values are in force again.
// Every call is made under the SCP object's lock.
#pragma once

#include <optional>
#include <vector>

#include "agent/engine/daemon.h"
#include "core/scp/action_entry.h"
#include "core/scp/config_block.h"

class KT_SCP;

class MasterOutageSettings : public StoredBlockView {
 public:
  explicit MasterOutageSettings(KT_SCP& scp) : scp_(scp) {}

  // The utility-failure command: the client's shutdown starts `shutMinutes` after the outage
  // began, with a battery time of one minute more, and the UPS is not turned off.
  void PutUtilityFailure(int shutMinutes);
  // The low-battery command: the UPS is not turned off.
  void PutLowBattery();
  // Replaces the listed console warning of the entry's event by the entry.
  void PutWarning(const KT_ActionEntry& entry);
  // The outage is over: the agent's own values in force again.
  void End();
  bool Active() const { return own_.has_value(); }

  // After a console's SET of a branch of the configuration (4) or notification (5) block has
  // been decoded: see the head of the file.
  void AfterSet(int blockId, int branch);

  bool Differs(int blockId) const override;
  void PutStored(int blockId) override;

  // The agent's own values, held while an outage lasts: what AfterSet changes, to be put back
  // when the SET is not kept after all.
  struct Own {
    ConfigBlock::ShutdownTiming timing;
    std::vector<KT_ActionEntry> actions;
  };
  const std::optional<Own>& OwnValues() const { return own_; }
  void PutOwnValues(const std::optional<Own>& own) {
    if (own_ && own) own_ = own;
  }

 private:
  // Keeps the agent's own values before the first change of an outage.
  void Hold();
  // What the blocks hold while the outage lasts: the agent's own values with the master's over
  // them.
  ConfigBlock::ShutdownTiming InForce() const;
  void PutMasterWarnings();

  KT_SCP& scp_;
  std::optional<Own> own_;
  // The master's values and which of the timing fields it set.
  ConfigBlock::ShutdownTiming master_;
  bool total_set_ = false;
  bool start_set_ = false;
  bool turn_off_set_ = false;
  std::vector<KT_ActionEntry> warnings_;
};
