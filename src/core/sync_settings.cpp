/*
 * Cleans sync settings by trimming the texts and then filling in a default root and profile, and
 * checks the needed fields in a fixed order, returning at the first blank one with its
 * two-language error.
 */
#include "core/sync_settings.hpp"

#include "base/messages.hpp"
#include "base/unicode.hpp"

namespace velmora::core {

namespace {

void trim_in_place(std::string& text) {
  std::string_view trimmed = base::trim(text);
  // Trimming only ever shortens, so equal sizes mean equal text. The view points into `text`, so a
  // separate string is built before the assignment overwrites it.
  if (trimmed.size() != text.size()) text = std::string(trimmed);
}

void default_names(std::string& remote_root, std::string& profile) {
  if (remote_root.empty()) remote_root = default_sync_remote_root();
  if (profile.empty()) profile = default_sync_profile();
}

// Whitespace alone counts as missing, so validation gives the same answer before and after
// normalising.
bool blank(const std::string& text) { return base::trim(text).empty(); }

std::unexpected<base::AppError> localized(const base::msg::Localized& text) {
  return std::unexpected(base::AppError::localized(text.key, std::string(text.zh), std::string(text.en)));
}

}  // namespace

void normalize(records::WebDavSyncSettings& s) {
  trim_in_place(s.base_url);
  trim_in_place(s.username);
  trim_in_place(s.remote_root);
  trim_in_place(s.profile);
  // Must follow the trimming: a profile of "  " first becomes "" and only then counts as empty and
  // takes the default.
  default_names(s.remote_root, s.profile);
}

void normalize(records::S3SyncSettings& s) {
  trim_in_place(s.region);
  trim_in_place(s.bucket);
  trim_in_place(s.access_key_id);
  trim_in_place(s.endpoint);
  trim_in_place(s.remote_root);
  trim_in_place(s.profile);
  default_names(s.remote_root, s.profile);
}

base::Result<void> validate(const records::WebDavSyncSettings& s) {
  if (blank(s.base_url)) return localized(base::msg::kWebdavBaseUrlRequired);
  if (blank(s.username)) return localized(base::msg::kWebdavUsernameRequired);
  return {};
}

base::Result<void> validate(const records::S3SyncSettings& s) {
  if (blank(s.bucket)) return localized(base::msg::kS3BucketRequired);
  if (blank(s.region)) return localized(base::msg::kS3RegionRequired);
  if (blank(s.access_key_id)) return localized(base::msg::kS3AccessKeyIdRequired);
  // The secret is the one S3 text that `normalize` leaves untouched, yet one made only of spaces
  // is still refused here.
  if (blank(s.secret_access_key)) return localized(base::msg::kS3SecretAccessKeyRequired);
  return {};
}

}  // namespace velmora::core
