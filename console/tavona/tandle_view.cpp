/*
 * Shows three pictures (computer, UPS, receptacle) and a list of the UPS's active states with
 * their times, all taken from the shared gScp data under its lock. OnInitialUpdate must run first:
 * it sets the pictures and columns and queues the first requests for blocks 1 and 2. Their answers
 * come back as notice events. A block 1 notice runs RefreshStatus, which rebuilds the list and the
 * pictures and may swap in the short menu. A block 2 notice that carries data rebuilds the full
 * menu and toolbar from the functions the UPS supports, sets the title, and shows the main window.
 * Each visible change may schedule one screenshot.
 */
#include "console/tavona/tandle_view.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <ctime>

#include "console/comm/comm_notice.h"
#include "console/common/console_screenshots.h"
#include "console/tavona/about_dlg.h"
#include "console/tavona/console_app.h"
#include "console/tavona/dialog_commands.h"
#include "console/tavona/tandle_frame.h"
#include "console/tavona/tandle_pictures.h"
#include "console/tavona/tavona_ids.h"
#include "core/base/service_start.h"
#include "core/base/setup_data.h"
#include "dialogs/frame/console_stop_signals.h"
#include "dialogs/frame/control_ids.h"
#include "dialogs/frame/help.h"
#include "dialogs/frame/help_topics.h"
#include "dialogs/frame/message_box.h"
#include "dialogs/frame/reply_routing.h"
#include "dialogs/frame/request_path.h"
#include "dialogs/frame/string_table.h"
#include "dialogs/frame/trem_globals.h"
#include "dialogs/schedule/sched_shutdown_dlg.h"
#include "platform/clock.h"

using namespace tavona;

namespace {

// Indexed by state code with 25 entries, so StateText covers codes 0 through 24 only.
constexpr int kStateTextIds[25] = {2280,  2281,  2282,  61453, 2284,  2285,  2286, 2287, 2288,
                                   2289,  2290,  2291,  2293,  2292,  2294,  2295, 2296, 2297,
                                   61446, 61447, 61448, 61449, 61450, 61451, 61452};
constexpr int kEventColumn = 1271;
constexpr int kTimeColumn = 1269;
constexpr int kQueueWaitFailed = 3665;
constexpr int kMenuUpdateFailed = 3669;
constexpr int kFunctionFailure = 3523;
// LayoutPanes sizes and centres the block using kBlockGap but places the list only kRowGap below
// the pictures, so 15 px of the reserved height stays empty under the list.
constexpr int kRowGap = 15;
constexpr int kBlockGap = 30;
constexpr int kListHeight = 100;
// The item data of a state line: its code (Qt::UserRole), its image, and the time it shows.
constexpr int kLineTimeRole = Qt::UserRole + 2;

// A negative code, or one of 25 or more, gives an empty text instead of reading past the table.
QString StateText(int code) {
  return code >= 0 && code < 25 ? LoadString(kStateTextIds[code]) : QString();
}

// The commands each supported function of the UPS carries in the menu.
struct FunctionRow {
  // cls and method are passed to IsFunctionSupported; all the commands in a row are shown or
  // removed together.
  int cls, method;
  std::vector<int> commands;
};
// Built once, on the first call; UpdateMenu walks the rows in this order, and the {3, 0} row alone
// controls three commands.
const std::vector<FunctionRow>& FunctionRows() {
  static const std::vector<FunctionRow> rows = {
      {0, 0, {40013, 40009}}, {0, 1, {40003}}, {3, 4, {40004}},
      {0, 2, {40005}},        {0, 4, {40006}}, {0, 5, {40007}},
      {0, 6, {32795}},        {0, 7, {32796}}, {1, 4, {40014}},
      {1, 5, {40012}},        {1, 6, {40016}}, {2, 5, {40018}},
      {3, 6, {40019}},        {2, 0, {32893}}, {2, 1, {32905}},
      {2, 3, {32904}},        {2, 4, {40015}}, {3, 0, {32900, 40011, 40017}},
      {3, 1, {40010}},
  };
  return rows;
}

}  // namespace

// --- PictureButton --------------------------------------------------------------------------

PictureButton::PictureButton(int id, QWidget* parent) : QAbstractButton(parent) {
  setObjectName(ControlName(id));
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
}

// An id without a picture leaves both the image and picture_id_ unchanged, so PictureId keeps
// naming the picture actually drawn.
void PictureButton::SetPicture(int pictureId) {
  QImage image = TandlePicture(pictureId);
  if (image.isNull()) return;
  picture_id_ = pictureId;
  image_ = std::move(image);
  update();
}

QSize PictureButton::sizeHint() const {
  // A little wider than the picture, so that the list below (as wide as the three) shows the
  // longest state text whole.
  return QSize(kPictureWidth + 24, kPictureHeight);
}

// Centres the image; when the button is smaller than the image the offsets go negative and the
// image is clipped equally on both sides.
void PictureButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!image_.isNull())
    p.drawImage(QPointF((width() - image_.width()) / 2.0, (height() - image_.height()) / 2.0), image_);
}

void PictureButton::mouseDoubleClickEvent(QMouseEvent* e) {
  // Only the left button emits; the constructor connects the signal of every picture to the system
  // information dialog.
  if (e->button() == Qt::LeftButton) emit doubleClicked();
}

// --- CTandleView ----------------------------------------------------------------------------

CTandleView::CTandleView(CConsoleApp* app, CTandleFrame* frame, QWidget* parent)
    : QWidget(parent), app_(app), frame_(frame), screenshots_(std::make_unique<console::ScreenshotWriter>()) {
  setObjectName(QStringLiteral("CTandleView"));
  // -1 is never produced by CombinedVector (its values run 0 to 2), so the first refresh always
  // counts as a picture change.
  shown_.fill(-1);
  // Index 0 is the computer, 1 the UPS and 2 the receptacle; ShowPictures and PictureIds rely on
  // the same order.
  const int ids[3] = {IDC_COMPUTER, IDC_UPS, IDC_RECEPTACLE};
  const char* names[3] = {"Computer", "UPS", "Receptacle"};
  for (int i = 0; i < 3; ++i) {
    pictures_[i] = new PictureButton(ids[i], this);
    pictures_[i]->setToolTip(QString::fromLatin1(names[i]));
    pictures_[i]->setAccessibleName(QString::fromLatin1(names[i]));
    connect(pictures_[i], &PictureButton::doubleClicked, this,
            [] { OpenDialogCommand(ID_SYSTEM_INFORMATION); });
  }
  list_ = new QTreeWidget(this);
  list_->setObjectName(ControlName(IDC_STATE_LIST));
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setAlternatingRowColors(true);
  connect(list_, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* item) { OnStateListDoubleClick(item); });
}

CTandleView::~CTandleView() {
  // Closes the handle that OnInitialUpdate created.
  scp_mutex_.Close();
}

void CTandleView::OnInitialUpdate() {
  scp_mutex_.Create(kScpQueueMutexName);
  // Starts as true so that the first refresh that finds agent contact lost swaps in the short
  // menu.
  full_menu_ = true;
  shown_.fill(-1);
  pictures_[0]->SetPicture(kComputerNormal);
  pictures_[1]->SetPicture(kUpsNormal);
  pictures_[2]->SetPicture(kReceptacleNormal);
  // Sizes come before LayoutPanes, which reads the buttons' widths and heights.
  for (PictureButton* b : pictures_) b->resize(b->sizeHint());
  LayoutPanes();
  list_->setColumnCount(2);
  list_->setHeaderLabels({LoadString(kEventColumn), LoadString(kTimeColumn)});
  list_->header()->setStretchLastSection(true);
  list_->setColumnWidth(0, list_->width() / 2);
  list_->setIconSize(QSize(16, 16));
  UpdateTitle();

  // Bounded, and giving way to a stop signal, which then closes the console: no error then,
  // the first requests are only not asked.
  if (scp_mutex_.Wait(kScpQueueWaitMs, ScpQueueWaitGivesWay) != platform::WaitResult::kSignaled) {
    if (!StopSignalPending()) TremMessageBox(this, LoadString(kQueueWaitFailed));
    return;
  }
  // These answers arrive as notices and drive the first RefreshStatus (block 1) and the first
  // UpdateMenu and UpdateTitle (block 2).
  gScp.QueueGetRequest(1, 0, 0, 1, 1);
  gScp.QueueGetRequest(2, 0, 0, 0, 1);
  // Released only on this path; the early return above never held the mutex.
  scp_mutex_.Release();
}

// Example: three 100×80 buttons in a 500×400 view give a minimum of 300×210, left 100 and top 95;
// the pictures sit at x 100, 200 and 300, the list at (100, 190) is 300×100, and column 0 is 150
// wide.
void CTandleView::LayoutPanes() {
  const int rowWidth = pictures_[0]->width() + pictures_[1]->width() + pictures_[2]->width();
  const int rowHeight = std::max({pictures_[0]->height(), pictures_[1]->height(), pictures_[2]->height()});
  setMinimumSize(rowWidth, rowHeight + kBlockGap + kListHeight);
  // In a view narrower or lower than the block the offset is 0, not negative, so the block stays
  // at the top-left corner.
  const int left = rowWidth < width() ? (width() - rowWidth) / 2 : 0;
  const int blockHeight = rowHeight + kBlockGap + kListHeight;
  const int top = blockHeight < height() ? (height() - blockHeight) / 2 : 0;
  int x = left;
  for (PictureButton* b : pictures_) {
    b->move(x, top);
    x += b->width();
  }
  list_->setGeometry(left, top + rowHeight + kRowGap, rowWidth, kListHeight);
  list_->setColumnWidth(0, rowWidth / 2);
}

void CTandleView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  LayoutPanes();
}

bool CTandleView::event(QEvent* e) {
  // Every notice event is consumed, whatever its message; only reply-applied notices get any work
  // done.
  if (e->type() == kCommNoticeEventType) {
    const CommNotice& n = static_cast<CommNoticeEvent*>(e)->notice();
    // Host-change notices have no handler in this console.
    if (n.message == kNoticeReplyApplied) OnScpNotify(n);
    return true;
  }
  return QWidget::event(e);
}

void CTandleView::OnScpNotify(const CommNotice& notice) {
  // Only blocks 1 and 2 do more than pass the notice to the frame's handler.
  const unsigned block = PackedKeyBlock(notice.key);
  if (block == 1) {
    RefreshStatus();
    frame_->Handler().ProcessNotice(notice);
  } else if (block == 2) {
    // Only an answer that brought the UPS information changes the title and the menu and
    // counts as contact; a resend or a failure does not.
    const bool data = notice.status == SCP_GET_OK || notice.status == SCP_SET_OK;
    if (data) {
      UpdateMenu();
      UpdateTitle();
    }
    frame_->Handler().ProcessNotice(notice);
    if (data) {
      // Read before ShowMainWindow, so only the reply that first shows the window schedules a
      // screenshot from here.
      const bool first = !app_->Shown();
      app_->ShowMainWindow();
      // Set after every data reply, not only the first one.
      gScp.SetFlag(SCP_FLAG_UPS_INFO_RECEIVED);
      if (first) ScheduleScreenshot();
    }
  } else {
    frame_->Handler().ProcessNotice(notice);
  }
}

void CTandleView::QueueGet(int block, int branch, int item, int registerFlag) {
  // When the lock cannot be taken the request is dropped without notice.
  ScpQueueLock lock;
  if (lock.locked()) gScp.QueueGetRequest(block, branch, item, registerFlag, 1);
}

void CTandleView::RefreshStatus() {
  std::vector<int> active;
  // The state that became active last (of equal times, the last one walked).
  int newest = ALARM_SYSTEM_NORMAL;
  {
    // The codes are copied out under the lock so that building the list happens after the lock is
    // released.
    auto lock = gScp.Lock();
    gScp.upsStatus.ResetAlarmCursor();
    AlarmEntry entry;
    int64_t newestTime = 0;
    while (gScp.upsStatus.GetNextAlarm(entry) == 1) {
      // The first entry is always taken; afterwards >= lets a later entry with an equal time win.
      // Example: times 10, 20, 20 make the third entry the newest.
      if (active.empty() || entry.time >= newestTime) {
        newest = entry.code;
        newestTime = entry.time;
      }
      active.push_back(entry.code);
    }
  }
  // Normal operation began when the last state cleared (the console took each change when it
  // came, and keeps it while nothing else happens); when none ever changed here, when the
  // console first saw it.
  if (!active.empty()) {
    // Cleared while any state is active, so the next all-clear works out its start again.
    normal_since_ = 0;
  } else if (normal_since_ == 0) {
    auto lock = gScp.Lock();
    // The start is the latest time stamp that any code reports; when none is positive, the current
    // time is used.
    for (int code = 0; code < kAlarmCount; ++code)
      normal_since_ = std::max(normal_since_, gScp.upsStatus.GetAlarmTime(code));
    if (normal_since_ <= 0) normal_since_ = platform::Now();
  }
  // Kept so that a change in any line's text, time or image triggers a screenshot at the end.
  const QStringList before = Lines();
  list_->clear();
  for (int code : active) AddStateLine(code);
  if (active.empty()) AddStateLine(ALARM_SYSTEM_NORMAL);
  // The lines read in the order of their times, the latest last (equal times in the order
  // walked); the list keeps its height: with more lines than it holds, the newest state shows
  // whole.
  std::vector<QTreeWidgetItem*> lines;
  while (list_->topLevelItemCount() > 0) lines.push_back(list_->takeTopLevelItem(0));
  std::stable_sort(lines.begin(), lines.end(), [](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
    return a->data(0, kLineTimeRole).toLongLong() < b->data(0, kLineTimeRole).toLongLong();
  });
  QTreeWidgetItem* newestLine = nullptr;
  for (QTreeWidgetItem* line : lines) {
    list_->addTopLevelItem(line);
    // When nothing is active, newest is still ALARM_SYSTEM_NORMAL and matches the single normal
    // line; with duplicate codes the last match wins.
    if (line->data(0, Qt::UserRole).toInt() == newest) newestLine = line;
  }
  if (newestLine != nullptr) list_->scrollToItem(newestLine);

  auto has = [&](int code) { return std::find(active.begin(), active.end(), code) != active.end(); };
  const bool none = active.empty();
  const bool lostAgent = has(ALARM_LOST_DAEMON_COMM);
  const bool lostUps = has(ALARM_LOST_UPS_COMM);
  const bool discovery = has(ALARM_DETERMINING_UPS_TYPE);
  bool askInfo = false;
  // The first refresh never asks and only sets the baseline for the flags below.
  if (!first_refresh_) {
    if (none != prev_none_active_ && !lostAgent) askInfo = true;
    if (lostUps && !prev_lost_ups_) askInfo = true;
    if ((prev_discovery_ && !discovery) || (prev_lost_ups_ && !lostUps)) askInfo = true;
  }
  if (askInfo) {
    ScpQueueLock lock;
    // Returning here also skips the flag updates, pictures, menu and screenshot, so the next
    // refresh compares against the same earlier flags and asks again.
    if (!lock.locked()) return;
    gScp.QueueGetRequest(2, 0, 0, 0, 1);
  }
  prev_none_active_ = none;
  prev_lost_ups_ = lostUps;
  prev_discovery_ = discovery;
  first_refresh_ = false;

  // Element-wise maximum over the active states; with none active it is all zeros.
  const PictureVector vector = CombinedVector(active);
  const bool picturesChanged = vector != shown_;
  if (picturesChanged) {
    shown_ = vector;
    ShowPictures(vector);
    if (!frame_->isMinimized()) {
      for (PictureButton* b : pictures_) b->update();
    }
  }

  // A one-way switch here; only UpdateMenu or OnInitialUpdate sets full_menu_ back to true.
  if (lostAgent && full_menu_) {
    frame_->LoadMenu(kShortMenu);
    for (int command : kToolbarCommands) frame_->SetToolbarButtonVisible(command, false);
    full_menu_ = false;
  }
  if (picturesChanged || Lines() != before) ScheduleScreenshot();
}

// Gives the day name, month and day, a four-digit year and a 24-hour clock, followed by a space;
// 16 bytes hold each strftime part.
QString CTandleView::StateTimeText(int64_t time) {
  const time_t t = static_cast<time_t>(time);
  struct tm local {};
  localtime_r(&t, &local);
  char clock[16];
  char head[16];
  std::strftime(head, sizeof head, "%a %b %d", &local);
  std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
  return QStringLiteral("%1 %2 %3 ")
      .arg(QString::fromLatin1(head))
      .arg(local.tm_year + 1900)
      .arg(QString::fromLatin1(clock));
}

void CTandleView::AddStateLine(int code) {
  // A line for an inactive code shows the current time, except the normal line once normal_since_
  // is known.
  int64_t time = platform::Now();
  bool active = false;
  int64_t stamp = 0;
  {
    auto lock = gScp.Lock();
    active = gScp.upsStatus.IsAlarmSet(code) == 1;
    if (active) stamp = gScp.upsStatus.GetAlarmTime(code);
  }
  if (active) {
    time = stamp;
    // Shows when the scheduled shutdown that is due first will happen, read from block 24 as it
    // stands now; the queued request refreshes it for a later refresh. Without a positive time the
    // line shows now and asks only when no schedule dialog is open.
    if (code == ALARM_SCHEDULED_SHUTDOWN) {
      QueueGet(24, 1, 0, 1);
      int64_t next = 0;
      {
        auto lock = gScp.Lock();
        next = gScp.schedShutdown.GetShutdownTime();
      }
      if (next > 0) {
        // The block holds seconds since 1970: the time of the entry due first.
        time = next;
        QueueGet(24, 1, 0, 1);
      } else {
        time = platform::Now();
        if (!pSchedShutdownDlg) QueueGet(24, 1, 0, 1);
      }
    } else if (code == ALARM_REMOTE_SHUTDOWN) {
      QueueGet(27, 0, 0, 0);
      QueueGet(27, 0, 0, 0);
      int shutDelay = 255;
      int warnDelay = 255;
      bool onBattery = false;
      {
        auto lock = gScp.Lock();
        shutDelay = gScp.commandBlock.GetShutDelay();
        warnDelay = gScp.commandBlock.GetWarnDelay();
        onBattery = gScp.upsStatus.IsAlarmSet(ALARM_ON_BATTERY) == 1;
      }
      // Minutes in one byte; 255 is "not set" and adds nothing.
      if (onBattery) {
        time = stamp + (shutDelay != 255 ? shutDelay * 60 : 0);
      } else {
        time = platform::Now() + (warnDelay != 255 ? warnDelay * 60 : 0);
      }
    }
  } else if (code == ALARM_SYSTEM_NORMAL && normal_since_ > 0) {
    time = normal_since_;
  }
  // Roles: Qt::UserRole holds the state code, UserRole + 1 the image kind, and kLineTimeRole the
  // time used for sorting.
  auto* item = new QTreeWidgetItem();
  item->setText(0, StateText(code));
  item->setData(0, Qt::UserRole, code);
  // Kind 0 gets the alarm icon, kind 1 the warning icon and kind 2 the information icon.
  item->setIcon(0, QIcon(QPixmap::fromImage(ListImage(ListImageOf(code) == 0   ? kIconAlarm
                                                      : ListImageOf(code) == 1 ? kIconWarning
                                                                               : kIconInformation))));
  item->setData(0, Qt::UserRole + 1, ListImageOf(code));
  item->setText(1, StateTimeText(time));
  item->setData(0, kLineTimeRole, static_cast<qlonglong>(time));
  list_->addTopLevelItem(item);
}

// Every code not listed, including out-of-range ones, gets kind 2.
int CTandleView::ListImageOf(int code) {
  switch (code) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 6:
    case 8:
    case 16:
      return 0;
    case 4:
    case 5:
    case 7:
    case 18:
    case 19:
      return 1;
    default:
      return 2;
  }
}

// Nine values, three per picture in the order computer, UPS, receptacle; unlisted codes give all
// zeros and so never raise the combined vector.
CTandleView::PictureVector CTandleView::VectorOfState(int code) {
  switch (code) {
    case 0:
    case 3:
    case 6:
      return {0, 0, 2, 2, 0, 2, 0, 0, 2};
    case 1:
      return {0, 0, 2, 0, 1, 2, 2, 2, 2};
    case 2:
      return {0, 0, 2, 2, 1, 2, 2, 2, 2};
    case 4:
    case 18:
    case 19:
      return {0, 0, 1, 0, 0, 1, 1, 0, 1};
    case 5:
      return {0, 0, 1, 1, 0, 1, 0, 0, 1};
    case 7:
      return {1, 1, 1, 0, 2, 1, 0, 0, 1};
    case 8:
    case 16:
      return {2, 0, 2, 0, 0, 2, 0, 0, 2};
    default:
      return {0, 0, 0, 0, 0, 0, 0, 0, 0};
  }
}

// Example: codes 5 and 7 combine {0,0,1,1,0,1,0,0,1} and {1,1,1,0,2,1,0,0,1} into
// {1,1,1,1,2,1,0,0,1}.
CTandleView::PictureVector CTandleView::CombinedVector(const std::vector<int>& codes) {
  PictureVector out{};
  out.fill(0);
  for (int code : codes) {
    const PictureVector v = VectorOfState(code);
    for (size_t i = 0; i < out.size(); ++i) out[i] = std::max(out[i], v[i]);
  }
  return out;
}

void CTandleView::ShowPictures(const PictureVector& v) {
  const PictureKind kinds[3] = {PictureKind::Computer, PictureKind::Ups, PictureKind::Receptacle};
  for (int i = 0; i < 3; ++i) {
    // A combination without a picture leaves the picture as it was.
    const int id = PictureIdOf(kinds[i], v[i * 3], v[i * 3 + 1], v[i * 3 + 2]);
    if (id != 0) pictures_[i]->SetPicture(id);
  }
}

std::array<int, 3> CTandleView::PictureIds() const {
  return {pictures_[0]->PictureId(), pictures_[1]->PictureId(), pictures_[2]->PictureId()};
}

QStringList CTandleView::Lines() const {
  QStringList out;
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = list_->topLevelItem(i);
    // Text, time and image kind all count, so a line whose time alone changes still differs.
    out << QStringLiteral("%1|%2|%3")
               .arg(item->text(0), item->text(1))
               .arg(item->data(0, Qt::UserRole + 1).toInt());
  }
  return out;
}

// Application type name 6 always comes first; interface 1 adds name 1, interfaces 2 and 5 add name
// 2, and any other type adds nothing after the space.
QString CTandleView::TitleFor(int interfaceType) {
  SetupData setup;
  QString title = QString::fromStdString(setup.GetApplicationTypeName(6)) + QLatin1Char(' ');
  if (interfaceType == 1) {
    title += QString::fromStdString(setup.GetApplicationTypeName(1));
  } else if (interfaceType == 2 || interfaceType == 5) {
    title += QString::fromStdString(setup.GetApplicationTypeName(2));
  }
  return title;
}

void CTandleView::UpdateTitle() {
  int type = 255;
  {
    auto lock = gScp.Lock();
    type = gScp.upsInfo.GetInterfaceType();
  }
  const QString title = TitleFor(type);
  // Also becomes the title of message boxes shown afterwards.
  gcsMessageBoxTitle = title;
  QString window = title;
  // The host name, after string 3629, is added only when one is set.
  if (!app_->Doc().HostName().isEmpty()) window += LoadString(3629) + app_->Doc().HostName();
  frame_->setWindowTitle(window);
}

void CTandleView::UpdateMenu() {
  bool lostAgent = false;
  {
    auto lock = gScp.Lock();
    lostAgent = gScp.upsStatus.IsAlarmSet(ALARM_LOST_DAEMON_COMM) == 1;
  }
  // While agent contact is lost the menu stays as it is; blocks 2 and 1 are asked again and the
  // rest is skipped.
  if (lostAgent) {
    ScpQueueLock lock;
    if (lock.locked()) {
      gScp.QueueGetRequest(2, 0, 0, 0, 1);
      gScp.QueueGetRequest(1, 0, 0, 0, 1);
    }
    return;
  }
  int type = 255;
  {
    auto lock = gScp.Lock();
    type = gScp.upsInfo.GetInterfaceType();
  }
  const QString about = QStringLiteral("&About ") + TitleFor(type);
  frame_->LoadMenu(kFullMenu);
  full_menu_ = true;
  // When the About item is missing, an error box appears and the pruning still goes on.
  if (QAction* item = frame_->MenuItem(ID_APP_ABOUT)) {
    item->setText(about);
  } else {
    ShowMessageBox(this, LoadString(kMenuUpdateFailed), QStringLiteral("Error"));
  }

  auto remove = [this](int command) {
    frame_->DeleteMenuItem(command);
    frame_->SetToolbarButtonVisible(command, false);
  };
  // The support answers are read under a single lock, so the menu changes and boxes below run
  // without holding gScp.
  int commMode = 0;
  std::vector<std::pair<const FunctionRow*, int>> answers;
  {
    auto lock = gScp.Lock();
    commMode = gScp.config.GetCommMode();
    for (const FunctionRow& row : FunctionRows())
      answers.push_back({&row, gScp.upsInfo.IsFunctionSupported(row.cls, row.method)});
  }
  for (const auto& [row, supported] : answers) {
    // Any non-zero answer keeps the row, except the two comm-mode rules below; a negative answer
    // shows a box and leaves that row's commands as the menu loaded them.
    bool keep = supported != 0;
    if (row->cls == 2 && row->method == 5 && (commMode == 8 || commMode == 9)) keep = false;
    if (row->cls == 3 && row->method == 6 && gnCommMode != 3) keep = false;
    if (supported < 0) {
      TremMessageBox(this, LoadString(kFunctionFailure));
      continue;
    }
    for (int command : row->commands) {
      if (keep) {
        frame_->SetToolbarButtonVisible(command, true);
      } else {
        remove(command);
      }
    }
  }
  // The toolbar button is shown when any of these four functions reports exactly 1.
  bool alarmRecipients = false;
  {
    auto lock = gScp.Lock();
    alarmRecipients =
        gScp.upsInfo.IsFunctionSupported(0, 3) == 1 || gScp.upsInfo.IsFunctionSupported(1, 1) == 1 ||
        gScp.upsInfo.IsFunctionSupported(1, 2) == 1 || gScp.upsInfo.IsFunctionSupported(1, 3) == 1;
  }
  if (alarmRecipients) {
    frame_->SetToolbarButtonVisible(ID_NETWORK_ALARM_RECIPIENTS, true);
  } else {
    remove(ID_NETWORK_ALARM_RECIPIENTS);
  }
  // These two items are always removed from the full menu.
  frame_->DeleteMenuItem(ID_NETWORKING_PROPERTIES);
  frame_->DeleteMenuItem(ID_MANAGE_NETWORK_ADAPTER);
  frame_->SetToolbarButtonVisible(ID_MANAGE_NETWORK_ADAPTER, false);
  // Commands that have no dialog are removed from both the menu and the toolbar.
  for (int missing : MissingDialogCommands()) remove(missing);

  if (QAction* a = frame_->MenuItem(ID_OPTION_SPLASH)) a->setChecked(app_->showSplashScreen != 0);
  // The access dialog option needs both platform flags; the reconnect option needs netware and
  // comm mode 1.
  if (app_->platforms.windows && app_->platforms.netware) {
    if (QAction* a = frame_->MenuItem(ID_OPTION_ACCESS_DIALOG)) a->setChecked(app_->showStartUpDialog != 0);
  } else {
    frame_->DeleteMenuItem(ID_OPTION_ACCESS_DIALOG);
  }
  if (app_->platforms.netware && gnCommMode == 1) {
    if (QAction* a = frame_->MenuItem(ID_OPTION_RECONNECT)) a->setChecked(app_->reconnectLastServer != 0);
  } else {
    frame_->DeleteMenuItem(ID_OPTION_RECONNECT);
  }
  // Runs last, so it also catches popups emptied by every deletion above.
  frame_->RemoveEmptyPopups();
}

void CTandleView::OnOptionToggle(int command) {
  QAction* a = frame_->MenuItem(command);
  // Reads the check state the action already has; a missing item stores 0.
  const int on = a != nullptr && a->isChecked() ? 1 : 0;
  switch (command) {
    case ID_OPTION_SPLASH:
      app_->showSplashScreen = on;
      break;
    case ID_OPTION_ACCESS_DIALOG:
      app_->showStartUpDialog = on;
      break;
    case ID_OPTION_RECONNECT:
      app_->reconnectLastServer = on;
      break;
    default:
      break;
  }
}

void CTandleView::OnStateListDoubleClick(QTreeWidgetItem* item) {
  if (item == nullptr) return;
  // The help context comes from the state code kept in Qt::UserRole.
  const int code = item->data(0, Qt::UserRole).toInt();
  ShowHelpTopic(frame_, QString::fromLatin1(kAlarmHelpFile), static_cast<int>(GetStateHelpContext(code)));
  item->setSelected(true);
}

void CTandleView::OnManageAgentStartup() {
  bool lostAgent = false;
  {
    auto lock = gScp.Lock();
    lostAgent = gScp.upsStatus.IsAlarmSet(ALARM_LOST_DAEMON_COMM) == 1;
  }
  // Starts the agent only while contact to it is lost; otherwise a box says it is already running.
  if (!lostAgent) {
    TremMessageBox(this, LoadString(IDS_AGENT_ALREADY_RUNNING), MB_OK | MB_ICONSTOP);
    return;
  }
  frame_->StartAgent();
}

void CTandleView::OnAbout() {
  OpenAboutBox();
}

bool CTandleView::OnCommand(int command) {
  switch (command) {
    case ID_AGENT_STARTUP:
      OnManageAgentStartup();
      return true;
    case ID_APP_ABOUT:
      OnAbout();
      return true;
    case ID_OPTION_SPLASH:
    case ID_OPTION_ACCESS_DIALOG:
    case ID_OPTION_RECONNECT:
      OnOptionToggle(command);
      return true;
    default:
      // Any other command counts as handled when OpenDialogCommand returns a dialog.
      return OpenDialogCommand(command) != nullptr;
  }
}

void CTandleView::ScheduleScreenshot() {
  // Coalesces the calls: any number of them within 50 ms leads to one save.
  if (!screenshots_->Enabled() || screenshot_pending_) return;
  screenshot_pending_ = true;
  QTimer::singleShot(50, this, [this] {
    screenshot_pending_ = false;
    SaveScreenshot();
  });
}

void CTandleView::SaveScreenshot() {
  // Before the first status reply the list is empty: the first picture waits for it.
  if (!app_->Shown() || !frame_->isVisible() || list_->topLevelItemCount() == 0) return;
  // The states and pictures, not the times (a line without a time stamp of its own shows now).
  QString key;
  for (int i = 0; i < list_->topLevelItemCount(); ++i)
    key += list_->topLevelItem(i)->text(0) + QLatin1Char('\n');
  for (int id : PictureIds()) key += QString::number(id) + QLatin1Char(' ');
  // An unchanged set of state texts and picture ids saves nothing; the file is named after the
  // first line's state.
  if (key == last_screenshot_key_) return;
  last_screenshot_key_ = key;
  screenshots_->Save(frame_, list_->topLevelItem(0)->text(0));
}
