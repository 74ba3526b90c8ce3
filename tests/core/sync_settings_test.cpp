/*
 * Exercises normalize and validate on the WebDAV and S3 sync records. Each test fills a record
 * field by field and checks it after each change, so later expectations build on the values set
 * before them. The failure helper folds an error's key and its two-language text into one string,
 * which lets a single comparison check both.
 */
#include <gtest/gtest.h>

#include "core/sync_settings.hpp"

namespace velmora::core {
namespace {

using records::S3SyncSettings;
using records::WebDavSyncSettings;

TEST(SyncSettings, NormaliseTrimsTextsButNotSecrets) {
  WebDavSyncSettings w;
  w.base_url = "  https://dav.example/  ";
  // The bytes E3 80 80 are U+3000, the ideographic space, so trimming has to know Unicode white
  // space as well as ASCII.
  w.username = "\xE3\x80\x80user\t";
  w.password = " pass ";
  w.remote_root = "   ";
  w.profile = "";
  normalize(w);
  EXPECT_EQ(w.base_url, "https://dav.example/");
  EXPECT_EQ(w.username, "user");
  EXPECT_EQ(w.password, " pass ");
  EXPECT_EQ(w.remote_root, "zembra-sync");
  EXPECT_EQ(w.profile, "default");
  // A second pass must change nothing, so already normalised records can be passed in again.
  WebDavSyncSettings again = w;
  normalize(again);
  EXPECT_EQ(again, w);

  S3SyncSettings s;
  s.region = " eu ";
  s.bucket = " b ";
  s.access_key_id = " AK ";
  s.secret_access_key = " sk ";
  s.endpoint = " https://s3.local ";
  s.remote_root = " root ";
  s.profile = " p ";
  normalize(s);
  EXPECT_EQ(s.region, "eu");
  EXPECT_EQ(s.bucket, "b");
  EXPECT_EQ(s.access_key_id, "AK");
  EXPECT_EQ(s.secret_access_key, " sk ");
  EXPECT_EQ(s.endpoint, "https://s3.local");
  EXPECT_EQ(s.remote_root, "root");
  EXPECT_EQ(s.profile, "p");
}

// An empty string stands for success.
std::string failure(const base::Result<void>& r) { return r ? "" : r.error().key() + " " + r.error().to_string(); }

TEST(SyncSettings, ValidationNamesTheFirstMissingField) {
  WebDavSyncSettings w;
  EXPECT_EQ(failure(validate(w)), "webdav.base_url.required WebDAV 地址不能为空 (WebDAV URL is required.)");
  w.base_url = "https://dav";
  // Blank text counts as missing even though normalize has not run on this record.
  w.username = "  ";
  EXPECT_EQ(failure(validate(w)), "webdav.username.required WebDAV 用户名不能为空 (WebDAV username is required.)");
  w.username = "u";  // no password needed
  EXPECT_TRUE(validate(w));

  S3SyncSettings s;
  EXPECT_EQ(failure(validate(s)), "s3.bucket.required S3 存储桶不能为空 (S3 bucket is required.)");
  s.bucket = "b";
  EXPECT_EQ(failure(validate(s)), "s3.region.required S3 区域不能为空 (S3 region is required.)");
  s.region = "r";
  EXPECT_EQ(failure(validate(s)),
            "s3.access_key_id.required S3 Access Key ID 不能为空 (S3 Access Key ID is required.)");
  s.access_key_id = "a";
  // The secret keeps its spaces in normalize, yet one made only of spaces is still refused.
  s.secret_access_key = "   ";
  EXPECT_EQ(failure(validate(s)),
            "s3.secret_access_key.required S3 Secret Access Key 不能为空 (S3 Secret Access Key is required.)");
  s.secret_access_key = "k";
  EXPECT_TRUE(validate(s));  // the endpoint may stay empty

  // The verdict of an untrimmed record is that of its normal form.
  S3SyncSettings padded = s;
  padded.bucket = "  b  ";
  S3SyncSettings cleaned = padded;
  normalize(cleaned);
  EXPECT_EQ(validate(padded).has_value(), validate(cleaned).has_value());
}

}  // namespace
}  // namespace velmora::core
