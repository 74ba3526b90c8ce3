#include "shell/dialogs.hpp"

#include "base/log.hpp"
#include "base/messages.hpp"

namespace velmora::shell {

namespace msg = base::msg;

namespace {

constexpr std::string_view kDialogTarget = "zembra_lib::dialog";

// The dialog in Chinese for "zh" and English otherwise, its message filled
// with `values` in order.
MessageDialog localized(DialogPurpose purpose, DialogKind kind, const msg::LocalizedDialog& texts,
                        std::string_view language, std::initializer_list<std::string_view> values) {
  const msg::DialogTexts& t = language == "zh" ? texts.zh : texts.en;
  return MessageDialog{purpose,  kind, std::string(t.title), msg::fill(t.message, values), std::string(t.confirm),
                       std::string(t.cancel)};
}

}  // namespace

DialogAnswer HeadlessDialogPolicy::ask(const MessageDialog& dialog) {
  // Both questions have their safe answer on the cancelling button: Exit
  // after a start-up failure, Keep running when asked to quit.
  base::log::warn(kDialogTarget, msg::fill(msg::kDialogAnsweredHeadless, {dialog.title, dialog.message, dialog.cancel_label}));
  return DialogAnswer::Cancel;
}

MessageDialog migration_failed_dialog(std::string_view language, std::string_view error) {
  return localized(DialogPurpose::StartupFailure, DialogKind::Error, msg::kMigrationFailedDialog, language, {error});
}

MessageDialog database_init_failed_dialog(std::string_view language, std::string_view error, std::string_view db_path) {
  return localized(DialogPurpose::StartupFailure, DialogKind::Error, msg::kDatabaseInitFailedDialog, language,
                   {error, db_path});
}

MessageDialog quit_while_proxy_runs_dialog(std::string_view language) {
  return localized(DialogPurpose::QuitWhileProxyRuns, DialogKind::Warning, msg::kQuitWhileProxyRunsDialog, language,
                   {});
}

}  // namespace velmora::shell
