// CSerialDeviceConfig: "Configure Serial Device". Which serial port of the agent's host the
// UPS is attached to, the port's role (local UPS, server or client of a shared UPS) and
// whether the agent skips its serial loopback (cable) test. It shows the mode the agent runs
// in, and OK sends only what the user changed: the agent reopens its UPS's port for a new
// device name or role, so an unchanged OK sends nothing.
#pragma once

#include <QString>
#include <QStringList>

#include "dialogs/frame/kt_dialog.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QRadioButton;

class CSerialDeviceConfig : public KTDialog {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 3022;
  static constexpr int kHelpContext = 3;
  static constexpr int IDC_SERVER = 1101;
  static constexpr int IDC_CLIENT = 1102;
  static constexpr int IDC_LOCAL = 1103;
  static constexpr int IDC_DEVICE_LABEL = 1257;
  static constexpr int IDC_DEVICE_NAME = 1258;
  static constexpr int IDC_NO_LOOPBACK = 2020;
  static constexpr int IDC_MODE_LABEL = 1259;
  static constexpr int IDC_MODE = 1260;
  // Roles (radio index and the communication mode sent).
  static constexpr int kRoleLocal = 0;
  static constexpr int kRoleServer = 1;
  static constexpr int kRoleClient = 2;

  explicit CSerialDeviceConfig(QWidget* parent = nullptr, const QString& hostName = QString());
  CSerialDeviceConfig(QWidget* parent, const QString& selectionLabel, const QString& hostName,
                      const QStringList& hostNames);
  ~CSerialDeviceConfig() override;

  bool OnInitDialog() override;
  void OnNewData(unsigned status, unsigned block, unsigned branch, unsigned item) override;
  void OnOK() override;

  // The server and client buttons: the hardware warning.
  void OnMasterPortSelected();
  void OnClientPortSelected();

  int Role() const { return role_; }
  int OsType() const { return os_type_; }
  // The agent's communication mode as its answer gave it (-1 before the answer).
  int FoundMode() const { return found_mode_; }
  // The role button of a mode: modes 0, 3 and 4 are the local role, 1 server, 2 client; the
  // others (idle, network client, demo, adapters) have none (-1).
  static int RoleOfMode(int mode);

 protected:
  // An answer for the configuration block's branch (1 the serial settings, 13 the loopback
  // setting, 0 both); a "Not Available" answer takes nothing.
  void OnConfigBlock(unsigned status, unsigned branch);
  void UpdateInfo(int kind);
  void UpdateSerialPorts();

 private:
  void Init();
  void BuildControls();
  void UpdateData(bool save);
  void ShowHardwareWarning();

  QButtonGroup* roles_ = nullptr;
  QComboBox* device_ = nullptr;
  QCheckBox* no_loopback_ = nullptr;
  QLabel* mode_ = nullptr;
  int role_ = -1;
  int os_type_ = -1;
  QString device_name_;
  // What the agent answered, against which OK tells what the user changed.
  int found_mode_ = -1;
  int found_role_ = -1;
  bool name_known_ = false;
  QString found_name_;
  bool loopback_known_ = false;
  bool found_loopback_ = false;
};

extern DialogPointer<CSerialDeviceConfig> pSerialDeviceConfig;
