#include "shell/dialogs.hpp"

#include <fmt/core.h>

#include "base/log.hpp"

namespace velmora::shell {

namespace {

constexpr std::string_view kDialogTarget = "zembra_lib::dialog";

bool zh(std::string_view language) { return language == "zh"; }

}  // namespace

DialogAnswer HeadlessDialogPolicy::ask(const MessageDialog& dialog) {
  // Both questions have their safe answer on the cancelling button: Exit
  // after a start-up failure, Keep running when asked to quit.
  base::log::warn(kDialogTarget, "{}\n{}\n(no desktop front end: answered \"{}\")", dialog.title, dialog.message,
                  dialog.cancel_label);
  return DialogAnswer::Cancel;
}

MessageDialog migration_failed_dialog(std::string_view language, std::string_view error) {
  MessageDialog d{DialogPurpose::StartupFailure, DialogKind::Error, {}, {}, {}, {}};
  if (zh(language)) {
    d.title = "配置迁移失败";
    d.message = fmt::format(
        "从旧版本迁移配置时发生错误：\n\n{}\n\n您的数据尚未丢失，旧配置文件仍然保留。\n建议回退到旧版本 Velmora "
        "以保护数据。\n\n点击「重试」重新尝试迁移\n点击「退出」关闭程序（可回退版本后重新打开）",
        error);
    d.confirm_label = "重试";
    d.cancel_label = "退出";
  } else {
    d.title = "Migration Failed";
    d.message = fmt::format(
        "An error occurred while migrating configuration:\n\n{}\n\nYour data is NOT lost - the old config file is "
        "still preserved.\nConsider rolling back to an older Velmora version.\n\nClick 'Retry' to attempt migration "
        "again\nClick 'Exit' to close the program",
        error);
    d.confirm_label = "Retry";
    d.cancel_label = "Exit";
  }
  return d;
}

MessageDialog database_init_failed_dialog(std::string_view language, std::string_view error, std::string_view db_path) {
  MessageDialog d{DialogPurpose::StartupFailure, DialogKind::Error, {}, {}, {}, {}};
  if (zh(language)) {
    d.title = "数据库初始化失败";
    d.message = fmt::format(
        "初始化数据库或迁移数据库结构时发生错误：\n\n{}\n\n数据库文件路径：\n{}\n\n您的数据尚未丢失，应用不会自动删除数据库"
        "文件。\n常见原因包括：数据库版本过新、文件损坏、权限不足、磁盘空间不足等。\n\n建议：\n1) 先备份整个配置目录（包含 "
        "velmora.db）\n2) 如果提示“数据库版本过新”，请升级到更新版本\n3) "
        "如果刚升级出现异常，可回退旧版本导出/备份后再升级\n\n点击「重试」重新尝试初始化\n点击「退出」关闭程序",
        error, db_path);
    d.confirm_label = "重试";
    d.cancel_label = "退出";
  } else {
    d.title = "Database Initialization Failed";
    d.message = fmt::format(
        "An error occurred while initializing or migrating the database:\n\n{}\n\nDatabase file path:\n{}\n\nYour "
        "data is NOT lost - the app will not delete the database automatically.\nCommon causes include: newer "
        "database version, corrupted file, permission issues, or low disk space.\n\nSuggestions:\n1) Back up the "
        "entire config directory (including velmora.db)\n2) If you see “database version is newer”, please upgrade "
        "Velmora\n3) If this happened right after upgrading, consider rolling back to export/backup then upgrade "
        "again\n\nClick 'Retry' to attempt initialization again\nClick 'Exit' to close the program",
        error, db_path);
    d.confirm_label = "Retry";
    d.cancel_label = "Exit";
  }
  return d;
}

MessageDialog quit_while_proxy_runs_dialog(std::string_view language) {
  MessageDialog d{DialogPurpose::QuitWhileProxyRuns, DialogKind::Warning, {}, {}, {}, {}};
  if (zh(language)) {
    d.title = "本地路由正在运行";
    d.message = "退出 Velmora 将停止本地路由，正在通过本地路由使用的 AI 工具请求会立即中断。确定仍要退出吗？";
    d.confirm_label = "仍要退出";
    d.cancel_label = "继续运行";
  } else {
    d.title = "Local routing is running";
    d.message =
        "Quitting Velmora will stop local routing and immediately interrupt AI tool requests that depend on it. Quit "
        "anyway?";
    d.confirm_label = "Quit anyway";
    d.cancel_label = "Keep running";
  }
  return d;
}

}  // namespace velmora::shell
