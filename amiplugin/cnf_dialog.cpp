#include "cnf_dialog.h"

#include <cwchar>
#include <utility>

#include "ami_data_feed.h"
#include "resource.h"

CCnfDialog::CCnfDialog(HINSTANCE resources, HWND parent, CAmiDataFeed* feed,
                       std::string settingsFile)
    : ModalDialog(resources, IDD_SETTINGS, parent),
      feed(feed),
      settingsFile(std::move(settingsFile)),
      edited(thePluginSettings) {}

CCnfDialog::~CCnfDialog() {
  // The label is gone with the dialog; a directory answer that comes later
  // is imported without it.
  if (feed) feed->mImportLabel = nullptr;
}

bool CCnfDialog::OnInitDialog() {
  // The texts are kept to their stored length, so what is typed is what
  // the next read of the file gives back.
  for (int id : {IDC_HOST, IDC_LOGIN, IDC_PASSWORD})
    SendDlgItemMessageW(Window(), id, EM_LIMITTEXT, kSettingTextLimit, 0);
  ModalDialog::OnInitDialog();
  wchar_t caption[64];
  std::swprintf(caption, sizeof caption / sizeof caption[0], L"ZarnoPlugin(%d.%d.%d.%d) настройки",
                ZX_PLUGIN_VERSION_MAJOR, ZX_PLUGIN_VERSION_MINOR, ZX_PLUGIN_VERSION_RELEASE,
                ZX_PLUGIN_VERSION_BUILD);
  SetWindowTextW(Window(), caption);
  return true;
}

void CCnfDialog::DoDataExchange(WinUi::DataExchange& dx) {
  dx.Text(IDC_HOST, edited.host);
  dx.Int(IDC_PORT, edited.port);
  dx.IntRange(IDC_PORT, edited.port, 1, 65535);
  dx.Text(IDC_LOGIN, edited.login);
  dx.Text(IDC_PASSWORD, edited.password);
  dx.Check(IDC_LOGGING, edited.logging);
}

void CCnfDialog::OnCommand(int id, int notification) {
  if (id == IDC_IMPORT && notification == BN_CLICKED) OnImport();
  else ModalDialog::OnCommand(id, notification);
}

void CCnfDialog::OnOK() {
  // A failed field leaves the process settings and the file untouched;
  // the scratch copy is reloaded from the controls at the next press.
  if (!UpdateData(true)) return;
  End(IDOK);
  thePluginSettings = edited;
  WriteSettings(settingsFile, thePluginSettings);
}

void CCnfDialog::OnImport() {
  if (!feed) return;
  if (feed->mStatusCode != kFeedConnected) {
    MessageBoxW(Window(), L"Соединение не установленно..", L"Внимание", MB_OK);
    return;
  }
  // Shown before the request: an answer that arrives while the request is
  // still being made must not be covered by it.
  HWND label = GetDlgItem(Window(), IDC_IMPORT_PROGRESS);
  SetWindowTextW(label, L"Запрос справочников..");
  feed->RequestSymbolsForImport(label);
}
