// The plug-in's settings dialog (template 101), opened by Configure. It
// edits a copy of the process settings and commits it, and writes the
// settings file, only when every field has passed its validation. Its
// import button asks a connected feed for the instruments to import.
#ifndef ZX_AMIPLUGIN_CNF_DIALOG_H
#define ZX_AMIPLUGIN_CNF_DIALOG_H

#include <string>

#include "modal_dialog.h"
#include "plugin_settings.h"

class CAmiDataFeed;

class CCnfDialog : public WinUi::ModalDialog {
 public:
  // settingsFile: where "Ok" writes the accepted settings. feed may be null.
  CCnfDialog(HINSTANCE resources, HWND parent, CAmiDataFeed* feed, std::string settingsFile);
  // Clears the feed's import label, which closes with the dialog.
  ~CCnfDialog() override;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(WinUi::DataExchange& dx) override;
  void OnCommand(int id, int notification) override;
  void OnOK() override;

 private:
  void OnImport();

  CAmiDataFeed* feed;
  std::string settingsFile;
  PluginSettings edited;
};

#endif
