// The one output run of the program and of tabulon-print: the data set's
// live index entries in order, each record read, selected and merged by the
// job's plan, then handed to the run's sink, which writes it where the job
// sends it. The program's sink shows it on the console and sends it to the
// printer or the print file; tabulon-print's to its output, its split files
// and its --each command. A step that every output has (a group of records,
// a computed value) belongs here, once.
#pragma once

#include "common/locations.h"
#include "datafiles/data_files.h"
#include "datafiles/field_catalog.h"
#include "datafiles/index_walk.h"
#include "output/group_merge.h"
#include "output/merge_plan.h"
#include "output/record_selection.h"

namespace tabulon {

// The walk of a run, its failures at the run's locations.
inline IndexWalk runWalk() {
  IndexWalk walk;
  walk.firstLocation = kLocRunFirstEntry;
  walk.nextLocation = kLocRunNextEntry;
  return walk;
}

// What a run reads: the set's files open, `record` laid out for the data
// file, the selection and the compiled merge.
struct RunInput {
  IndexFile& index;
  DataFile& data;
  DataRecord& record;
  const FieldCatalog& catalog;
  const SelectionCriteria& selection;
  const MergePlan& plan;
  IndexWalk walk = runWalk();
  long long firstEntry = 1;  // the entries before it are passed over unread
};

// The run. A sink is a plain struct with these members, called in this order
// for each entry (false from any ends the run; nothing is called after it):
//   bool goOn(long long n)  entry n is read from the index (live or not)
//   void read(long long n)  its record has been read
//   bool selected(bool passes)  a selective job's record has been tested
//   bool take(const MergedRecord& merged, long long n)  a selected record
//     merged into `merged`, whose room, lines and printer check the caller
//     set up
// A failure of a read is thrown out of the run as the read throws it: at the
// walk's locations for the index, at kLocRunReadRecord for the data file.
template <class Sink>
void runOutputPipeline(RunInput& in, MergedRecord& merged, Sink& sink) {
  forEachLiveEntry(
      in.index, in.walk, [&](long long n) { return sink.goOn(n); },
      [&](const IndexEntry& entry, long long n) {
        if (n < in.firstEntry) return true;
        in.data.readRecord(entry.recordNumber, in.record, kLocRunReadRecord);
        sink.read(n);
        if (in.selection.selectionActive) {
          const bool passes = recordMatches(in.selection, in.record, in.catalog);
          if (!sink.selected(passes)) return false;
          if (!passes) return true;
        }
        mergeByPlan(in.plan, in.record, merged);
        return sink.take(merged, n);
      });
}

// The run in groups: the same walk, each selected record taken into the
// group in hand, and each group handed to the sink once it is whole (when a
// record of another key comes, or the walk reaches the index's end). The
// sink's `take` is then
//   bool takeGroup(const GroupRun& group)
// A run that a sink ends leaves the group in hand unwritten: the run that
// goes on begins at its first record. A key that comes back after another
// throws GroupKeyRecurs. The group is a GroupRun, or a type with its
// members size, sameGroup, check, begin, add and finish that merges the
// groups elsewhere (the print file's chunks).
template <class Sink, class Group>
void runGroupedPipeline(RunInput& in, Group& group, Sink& sink) {
  bool ended = false;
  forEachLiveEntry(
      in.index, in.walk,
      [&](long long n) {
        ended = !sink.goOn(n);
        return !ended;
      },
      [&](const IndexEntry& entry, long long n) {
        if (n < in.firstEntry) return true;
        in.data.readRecord(entry.recordNumber, in.record, kLocRunReadRecord);
        sink.read(n);
        if (in.selection.selectionActive) {
          const bool passes = recordMatches(in.selection, in.record, in.catalog);
          if (!sink.selected(passes)) {
            ended = true;
            return false;
          }
          if (!passes) return true;
        }
        if (group.size() == 0) {
          group.begin(in.record, n);
        } else if (!group.sameGroup(in.record)) {
          // The record begins the next group: the one in hand is whole. A
          // key seen before is refused before anything more is written.
          group.check(in.record, n);
          group.finish();
          if (!sink.takeGroup(group)) {
            ended = true;
            return false;
          }
          group.begin(in.record, n);
        }
        group.add(in.record, n);
        return true;
      });
  if (!ended && group.size() > 0) {
    group.finish();
    sink.takeGroup(group);
  }
}

}  // namespace tabulon
