#pragma once
// Native message dialogs as models: their texts, and who answers them. In
// this build no desktop front end is present, so a headless policy answers:
// start-up failures with Exit, the quit-while-routing question with Keep
// running.

#include <string>
#include <string_view>

namespace velmora::shell {

enum class DialogKind { Error, Warning };
// What the dialog is about; the headless policy answers by it.
enum class DialogPurpose { StartupFailure, QuitWhileProxyRuns };
enum class DialogAnswer { Confirm, Cancel, Dismissed };

struct MessageDialog {
  DialogPurpose purpose;
  DialogKind kind;
  std::string title;
  std::string message;
  std::string confirm_label;
  std::string cancel_label;
};

class DialogProvider {
 public:
  virtual ~DialogProvider() = default;
  // Shows the dialog modally and waits for the answer.
  virtual DialogAnswer ask(const MessageDialog& dialog) = 0;
};

// Answers without a user: Exit for start-up failures, Keep running for the
// quit question. Each dialog and its answer are logged.
class HeadlessDialogPolicy : public DialogProvider {
 public:
  DialogAnswer ask(const MessageDialog& dialog) override;
};

// The dialogs of the start-up failures and of quitting while the local
// routing runs, in Chinese for "zh" and English otherwise.
MessageDialog migration_failed_dialog(std::string_view language, std::string_view error);
MessageDialog database_init_failed_dialog(std::string_view language, std::string_view error, std::string_view db_path);
MessageDialog quit_while_proxy_runs_dialog(std::string_view language);

}  // namespace velmora::shell
