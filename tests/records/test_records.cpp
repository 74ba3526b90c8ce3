/*
 * Pairs each test record type with the name that case lines use in "record"; a type missing here
 * cannot be reached from a table.
 */
#include "records/test_records.hpp"

namespace velmora::records::testing {

void add_test_records(std::vector<RecordEntry>& out) {
  out.push_back(entry<Basic>("Basic"));
  out.push_back(entry<Widths>("Widths"));
  out.push_back(entry<Single>("Single"));
  out.push_back(entry<Nested>("Nested"));
  out.push_back(entry<Whole>("Whole"));
  out.push_back(entry<Keeper>("Keeper"));
  out.push_back(entry<RecordKeeper>("RecordKeeper"));
}

}  // namespace velmora::records::testing
