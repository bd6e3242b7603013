// TABSSearchContinuation: the access path of a restricted cursor's step in its active
// index's order (a range of that index, or the whole index), or of a step that walked the
// records in storage order without an active index, kept so that the cursor's next step
// goes on from the entry or record the step answered instead of gathering, merging and
// costing the conditions (and seeking the index) again.
//
// It is the plan of the step that built it: the range with its bounds, the index
// conditions left to test per record, the expression nodes the bounds answer, and where
// the answer's entry lies in the index. A later step takes it only while nothing it was
// made from has changed: the same table object, session, active index (its object and
// tree, by generation) and restrictions (by identity and by the cursor's restrictions
// version), the table's change counter (which moves on every change of its records, here
// or in another process, and never returns to an earlier value), and the cursor still on
// the record the step answered, whose entry the path still names. Anything else gives a
// full search.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/table/btree.h"
#include "engine/table/btree_record_index.h"
#include "engine/table/cursor.h"
#include "engine/table/scan_search_condition.h"

namespace dadoveri {

class TABSCursorFilter;
class TABSTableData;

struct TABSSearchContinuation {
  // What the plan was made from.
  const TABSTableData* Table = nullptr;
  int32_t Session = -1;
  int32_t IndexID = -1;
  uint64_t IndexGeneration = 0;
  int32_t ChangeCounter = 0;
  uint64_t RestrictionsVersion = 0;
  const TABSCursorFilter* Filter = nullptr;
  const TABSCursorFilter* SecondFilter = nullptr;

  // The plan. The bounds' key records live here, for the range borrows them.
  std::vector<uint8_t> LowerKey, UpperKey;
  TABSIndexKeyCondition LowerCondition, UpperCondition;
  std::unique_ptr<TABSIndexRange> Range;  // no condition: the whole index
  // Index conditions the range does not bound, tested on each record.
  std::vector<TABSScanSearchCondition> Tests;
  // The filters' nodes the bounds answer, and those that hold too for an entry whose
  // stored key passed the range's test.
  std::vector<const void*> Covered, KeyCovered;
  bool NeedsRecord = false;
  // An entry whose stored key passes the range's test qualifies without its record.
  bool KeyDecides = false;
  // The search's locate condition (never kept for a later step).
  TABSCursorFilter* Extra = nullptr;
  // The plan as the search reported it, bounds in index order (forward).
  TABSSearchPlanInfo Info;
  // A record read while walking.
  std::vector<uint8_t> Scratch;

  // Where the last step ended: the answered record and its entry.
  TABSRecordID Answer;
  TABSKeyPath Path;

  // A walk in storage order (no index, no range, no path): each step reads on from the
  // answered record, at most WalkBudget records (-1: no limit) before it leaves the step
  // to a full search, as the first step would have left it to an index range.
  bool InStorageOrder = false;
  int64_t WalkBudget = -1;
};

}  // namespace dadoveri
