/*
 * Pairs the members of each status payload with their keys, one Record specialisation per payload.
 * A specialisation has to be visible before RecordIO is instantiated for its type, so status.cpp
 * includes this header ahead of its instantiations.
 */
#pragma once
// The field tables of the status payloads. Included by status.cpp, which
// instantiates their readers and writers, and by tests.

#include "records/status.hpp"

namespace velmora::records {

template <>
struct Record<InitErrorPayload> {
  using T = InitErrorPayload;
  // The optional members carry default_none; path and error are plain strings and carry no such
  // marker.
  static constexpr auto fields = std::tuple{
      field("path", &T::path),
      field("error", &T::error),
      field("kind", &T::kind).default_none(),
      field("db_version", &T::db_version).default_none(),
      field("supported_version", &T::supported_version).default_none(),
  };
};

template <>
struct Record<SkillsMigrationResult> {
  using T = SkillsMigrationResult;
  static constexpr auto fields = std::tuple{
      field("count", &T::count),
      field("error", &T::error).default_none(),
  };
};

template <>
struct Record<ConfigStatus> {
  using T = ConfigStatus;
  static constexpr auto fields = std::tuple{
      field("exists", &T::exists),
      field("path", &T::path),
  };
};

template <>
struct Record<SessionDeleteResult> {
  using T = SessionDeleteResult;
  // Keys are camelCase here, so provider_id is keyed providerId; the other tables in this header
  // key each member by its own name.
  static constexpr auto fields = std::tuple{
      field("providerId", &T::provider_id),
      field("sessionId", &T::session_id),
      field("sourcePath", &T::source_path),
      field("success", &T::success),
      field("error", &T::error).default_none(),
  };
};

}  // namespace velmora::records
