// KT_Agent: the one agent object of the process. InitializeAgent brings the SCP object up
// from the record files and the command line, picks the communication path (serial UPS, SNMP
// adapter, network BCM adapter, network slave, idle) and starts the worker threads;
// MonitorLoop is one pass of the agent's supervision, run every 2 seconds by the main thread;
// SSQ drains system_queue once per pass (agent/engine/agent_requests.cpp).
//
// The agent works on the SCP object and the OS-services object it is given; the action
// engine, the serial detection and the adapter drivers are attached through the seams of
// agent/engine/action_engine.h and agent/engine/worker_drivers.h. Time comes from the process clock
// (platform/clock.h) and every wait goes through the services' Pause, so tests drive the loop
// without sleeping.
//
// Locking: the agent holds the SCP object's lock while it reads or changes blocks, and never
// while it waits for a thread or calls into the OS services' stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "agent/engine/action_engine.h"
#include "agent/engine/master_outage.h"
#include "agent/engine/worker_drivers.h"
#include "core/base/error_status.h"

class KT_SCP;
class KT_OSServices;
class CommandBlock;
struct KT_ScpMessage;
struct SystemRequest;

// Texts of the agent's message boxes.
inline constexpr const char* kCorruptedConfigText = "Corrupted Configuration files.\nUse Tavona/Fenn/Kessa to reconfigure.";
// The box of a network adapter that does not answer: "No answer from the network adapter NAME"
// and this.
inline constexpr const char* kAdapterSilentText =
    ": communication with the UPS is lost.\nThe agent keeps asking it. Check the adapter, the network "
    "connection, and the adapter's name and communities (access code).";

class KT_Agent : public KT_ErrorStatus {
 public:
  KT_Agent(KT_SCP& scp, KT_OSServices& services);
  ~KT_Agent();
  KT_Agent(const KT_Agent&) = delete;
  KT_Agent& operator=(const KT_Agent&) = delete;

  // Command line: for i from 1, the option letter is the second character of argv[i] (so
  // "-b" and "/b" are the same): b foreground; c, d, g, s take the next argument as the
  // adapter name, serial device, read community, write community; x the next argument as the
  // forced mode (atoi, modulo 256); anything else is skipped alone. An option that needs an
  // argument but comes last is skipped.
  void ParseOptions(int argc, const char* const* argv);

  // Start-up, once (see agent.cpp for the steps).
  void InitializeAgent();
  // One supervision pass.
  void MonitorLoop();
  // Drains system_queue (agent/engine/agent_requests.cpp).
  void SSQ();

  // Serial detection: 1 (or the config write's result) when a UPS was found and the serial
  // thread started, 0 when not. A UPS that does not answer now (the port missing or unusable,
  // no cable, nothing answering) is a lost communication, not a new configuration: the mode
  // and the port stay, alarm 7 is raised, the reason is said once (trace and message box) and
  // the serial thread tries the detection again until the UPS answers. Only a configuration
  // without any serial device (none, or an empty name) turns the agent idle. A detection that a stop cuts short
  // (StopWanted) says nothing and starts nothing.
  int Establish();
  // One detection on the configured serial port through `link` (a name that is no serial
  // device is never opened), looking at `stop` between its probes: 1 found; 0 not, with the
  // agent's message for the reason in `why` ("UPS is not connected to port: ..."); -1 a stop
  // cut it short. A port the agent's user could not have been given (platform/serial_terminal.h:
  // another user's terminal, a link another user made) is not opened either: 0, with `refused`
  // set when given.
  int DetectSerialUps(SerialUpsLink* link, const std::function<bool()>& stop, std::string& why,
                      bool* refused = nullptr);
  // Whether this agent is asked to stop: the terminate command waits in system_queue (a stop
  // signal, the service manager's stop, a console), a stop signal was noted (NoteStopSignal),
  // or the agent has stopped.
  bool StopWanted();
  // What is wrong with the link to the UPS, in the words the agent said it with (empty: nothing
  // known); what the service manager's status line gives as the reason.
  void NoteLinkProblem(const std::string& why);
  std::string LinkProblem() const;
  // Says a problem of the link once where a user looks: unless it is the problem noted already
  // (said before, and the link has not been good since), notes it and shows it in a message
  // box followed by `more`. True when it was said.
  bool TellLinkProblem(const std::string& why, const std::string& more);
  // The problem of a network adapter that does not answer, said once (TellLinkProblem), by
  // whichever notices it first: the adapter thread or the monitor loop.
  void TellAdapterSilent(const std::string& adapter);
  // What the agent is doing, in one line: "Detecting the UPS on /dev/ttyS0", "Contacting the
  // UPS network adapter ...", "Monitoring the UPS on ..." (or "... behind the network adapter
  // ..."), "Communication with the UPS lost:
  // <reason>; trying again", "No UPS (idle): <reason>", a client of a master agent.
  std::string ActivityText();
  // Tells the service manager (KT_OSServices::ReportActivity) what ActivityText says; `ready`
  // once the agent has started (and its adapter thread's first contact is over).
  void ReportActivity(bool ready);
  void GoIdle();
  // Idle after an adapter thread's adapter did not answer, or a setting it needs is missing:
  // mode and alarms as GoIdle (and the type detection over), the status and information
  // stamps renewed; the information block keeps what it holds.
  void GoIdleAdapterUnreachable();
  void GoNetworkSlave();
  void ResetUpsView();
  // Whether a UPS worker reads the UPS's alarm queue. Without one (idle, network slave) a GET
  // of the queue is answered with the queue as it stands, empty on a fresh agent, instead of
  // queueing a read that no thread would ever serve; with one, its first GET reads the UPS.
  void SetAlarmQueueRead(bool byWorker);
  // Asks the UPS worker for a battery test and raises "Battery Test in progress"; false (and
  // no alarm) when no worker here can test the battery (idle, network client).
  bool StartBatteryTest();
  // Reads the record files of the UPS-side blocks (notification, schedule, load segments,
  // battery test, battery information); a missing one is written from the block's defaults.
  void UpdateSCPFromDisk();
  // Reads the event log and the battery log from the files the configuration names: at
  // start-up, once config.dat has been read (a missing file starts an empty log).
  void ReadLogFiles();
  // 0 nothing to do, 1 shut the system down now, 2 shut the scheduled load segment down.
  int CheckTimedShutdown();
  int CheckLoadControl(int type);
  void ActivateNetworkShutdown();
  // Status, information and meter requests for an adapter thread.
  void PostAdapterRequests();
  // Writes config.dat after an applied SET of the configuration, so that a crash or a power cut
  // cannot take back a change the console was told is set; a failed write raises the
  // software-error alarm. The write's result.
  int SaveConfigFile();
  // The SCP object's set keeper (installed by the constructor): writes the record file of a
  // block that has one after a console's SET changed it, before the SET is answered. A failed
  // write raises the software-error alarm and gives -1 ("Set Failed"); a block without a file
  // gives 1. A scheduled-shutdown table or a battery-test schedule that can never run (an
  // entry without a time, a repeat the agent cannot follow, a next test the schedule cannot
  // reach the present from) gives -1 without a write.
  int KeepSet(int blockId, int branch);
  // The SCP object's set check (installed by the constructor): a SET of the configuration that
  // would give a log a name the agent will not use as given (KT_Daemon::LogNameRefusal), or
  // whose data does not decode, is refused, with the reason in the trace. A name the SET
  // leaves as it is passes. Likewise a serial device name or mode that the agent could not
  // act on (CheckSerialSettings). A master's command (27, 4) is taken only whole, with the
  // password it carries; a SET of one of its fields alone is refused.
  bool CheckSet(int blockId, const KT_ScpMessage& message);

  // Option fields.
  std::optional<std::string> deviceName;
  std::optional<std::string> adapterName;
  std::optional<std::string> readCommunity;
  std::optional<std::string> writeCommunity;
  // Forced mode from -x; then the agent's current mode (the adapter threads set it to idle
  // when their adapter does not answer).
  std::atomic<uint8_t> mode{255};
  int32_t foreground = 0;

  // Edge detectors and the remote schedule.
  int64_t batt_time = 0;
  int64_t low_batt_time = 0;
  int64_t remote_shutdown_time = 0;
  // The shutdown time of the scheduled shutdown this agent last started itself (0 = none):
  // its network thread tells its client agents of that one before it ends.
  std::atomic<int64_t> started_schedule{0};
  // The outage a master agent told this agent of (its utility-failure or low-battery command,
  // until its utility-restored command), and whether it was low battery: that shuts this
  // computer down as its message says, whether or not the utility failure was heard.
  bool master_outage = false;
  bool master_low_battery = false;
  // The master's utility-restored command ended its outage: this agent's own settings are put
  // back in force once the pass has run the restored warning.
  bool master_outage_ended = false;
  // The master's network command last refused for a wrong password (-1 = none since the last
  // accepted one): its repeats are not logged again.
  int refused_master_command = -1;

  // Reconnect requests for a running adapter thread (new adapter settings).
  std::atomic<bool> snmpReconnect{false};
  std::atomic<bool> netBcmReconnect{false};
  // When the running adapter thread last heard from its network adapter: its start, the probe
  // of its adapter and every good status read (seconds since 1970); 0 while none runs. Each
  // monitor pass in an adapter mode checks it (CheckAdapterContact).
  std::atomic<int64_t> adapterHeard{0};
  // Set at the start while the adapter thread makes its first contact with its network
  // adapter: the agent is ready (READY to the service manager) once the adapter answered or
  // is known to be away, and says meanwhile that it contacts it.
  std::atomic<bool> adapterContacting{false};

  KT_SCP& Scp() { return scp_; }
  KT_OSServices& Services() { return services_; }

  // Seams.
  void SetActionEngine(AgentActionEngine* engine) { actions_ = engine; }
  AgentActionEngine* ActionEngine() const { return actions_; }
  void SetSerialLinkFactory(SerialLinkFactory factory) { serial_link_factory_ = std::move(factory); }
  std::unique_ptr<SerialUpsLink> CreateSerialLink();
  void SetSnmpClientFactory(SnmpClientFactory factory) { snmp_factory_ = std::move(factory); }
  std::unique_ptr<SnmpAdapterClient> CreateSnmpClient();
  void SetNetBcmClientFactory(NetBcmClientFactory factory) { netbcm_factory_ = std::move(factory); }
  std::unique_ptr<NetBcmAdapterClient> CreateNetBcmClient();

  // The data directory the agent makes its working directory at start (empty: stay).
  void SetDataDirectory(const std::string& dir) { data_directory_ = dir; }
  const std::string& DataDirectory() const { return data_directory_; }
  // The system SNMP service started at start-up (empty: none).
  void SetSnmpServiceName(const std::string& name) { snmp_service_ = name; }

 private:
  void RunShutdownSequence(int reason);
  void TraceMonitorHeader();
  // An adapter that has not been heard from for longer than the configuration's communication
  // time-out, counted from when the next status read was due (the polling interval), is a lost
  // communication with the UPS (alarm 7), whatever its thread is doing: a thread that waits on
  // a silent adapter, or cannot get on at all, must not leave the UPS reported normal. A good
  // status read clears the alarm again.
  void CheckAdapterContact();
  void HandleConfigRequest(int set, int branch);
  // Acts on a SET of one configuration branch (new serial or adapter settings).
  void ApplyConfigSet(int branch);
  // Serves one command of system_queue (block 27, the branch the command).
  void HandleCommand(const SystemRequest& request);
  // CheckSet for a SET of the master's command: a whole one that decodes passes, a field alone
  // is refused.
  bool CheckMasterCommand(const KT_ScpMessage& message);
  // What the SET of a command heard as an event carried, decoded into `frame`; false for a
  // command the agent queued itself (no data of its own) or data that does not decode.
  static bool DecodeCommand(const SystemRequest& request, CommandBlock& frame);
  // CheckSet for the serial settings (branch 1, or the whole block): a new device name must
  // be one the agent can use (platform/serial_terminal.h) and its user may read and write, a
  // new mode other than an adapter's needs a serial device already named, and a mode must be
  // one of 0..9. The same values again pass whatever they are: they change nothing.
  bool CheckSerialSettings(const KT_ScpMessage& message);

  KT_SCP& scp_;
  KT_OSServices& services_;
  // What a master's commands put in force for one outage (guarded by the SCP object's lock).
  MasterOutageSettings master_settings_{scp_};
  mutable std::mutex link_problem_mutex_;
  std::string link_problem_;
  bool started_ = false;
  AgentActionEngine* actions_ = nullptr;
  SerialLinkFactory serial_link_factory_;
  SnmpClientFactory snmp_factory_;
  NetBcmClientFactory netbcm_factory_;
  std::string data_directory_;
  std::string snmp_service_ = "snmp";
};
