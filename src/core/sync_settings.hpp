#pragma once
// Cleaning and checking the WebDAV and S3 sync settings as the user typed
// them. Normalising trims the texts (never the secrets) and puts the default
// remote root and profile in place of blank ones; validation names the
// first missing field with a Chinese and an English text.

#include "base/app_error.hpp"
#include "records/settings.hpp"

namespace velmora::core {

using records::default_sync_profile;
using records::default_sync_remote_root;

void normalize(records::WebDavSyncSettings& settings);
void normalize(records::S3SyncSettings& settings);

// The base URL and the user name are needed; the password is not checked.
base::Result<void> validate(const records::WebDavSyncSettings& settings);
// Bucket, region, access key id and secret access key are needed, in that
// order; an empty endpoint means the region's standard one.
base::Result<void> validate(const records::S3SyncSettings& settings);

}  // namespace velmora::core
