// A filtered cursor stepping in its active index's order goes on from the entry its last
// step answered; one walking the records in storage order reads on from the record its last
// step answered. Whatever happens between two steps (another cursor or another connection
// changing the table, the cursor's own filter or position changing, a rollback) must be
// seen by the next step, exactly as a search from the position would see it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/database/disk_database_data.h"
#include "engine/database/local_cursor.h"
#include "engine/database/memory_database_data.h"
#include "engine/query/cursor_filter_expression.h"
#include "engine/table/session.h"
#include "engine/table/table_data.h"
#include "tests/engine/database/table_fixture.h"
#include "tests/engine/test_support.h"

namespace dadoveri {
namespace {

using testing::AddField;

// `p…` texts qualify for the filter `Eng = 'p*'`; `P…` ones lie among them in the index
// (they sort alike at the primary level) and fail it; `q…` ones follow them all.
const char* const kRows[] = {"p10", "P15", "p20", "q25", "p30", "P35", "p40", "p50", "q60"};

// A table "W" (Eng, with an ascending index unless `indexed` is false, N an integer),
// either in memory or in a database file opened by two connections, as two processes would.
struct Table {
  testing::TempFolder folder;
  std::unique_ptr<TABSDatabaseData> db, second_db;
  TABSBaseSession session{0}, second_session{0};
  std::unique_ptr<TABSLocalCursor> cursor;  // the filtered cursor under test
  std::unique_ptr<TABSLocalCursor> writer;  // changes: another cursor, or another connection

  explicit Table(bool on_disk, bool indexed = true) {
    if (on_disk) {
      const std::string name = folder.File("w.dat");
      TABSDiskDatabaseData(name).CreateDatabase();
      auto first = std::make_unique<TABSDiskDatabaseData>(name);
      auto second = std::make_unique<TABSDiskDatabaseData>(name);
      session.SessionID = first->Connect({});
      second_session.SessionID = second->Connect({});
      db = std::move(first);
      second_db = std::move(second);
    } else {
      db = std::make_unique<TABSMemoryDatabaseData>();
    }
    cursor = std::make_unique<TABSLocalCursor>(&session, "W");
    cursor->SetFilterFactory(&CursorExpressionFilterFactory());
    cursor->Open(*db);
    TABSFieldDefs fields;
    TABSIndexDefs indexes;
    TABSConstraintDefs constraints;
    AddField(fields, "Eng", ctString, 12);
    AddField(fields, "N", ctInteger);
    if (indexed) testing::AddIndex(indexes, "IEng", {{"Eng"}});
    cursor->CreateTable(fields, indexes, constraints);
    if (second_db) {
      writer = std::make_unique<TABSLocalCursor>(&second_session, "W");
      writer->Open(*second_db);
    } else {
      writer = std::make_unique<TABSLocalCursor>(&session, "W");
      writer->Open(*db);
    }
    for (const char* eng : kRows) Insert(eng);
    if (indexed) cursor->SetIndexName("IEng");
    cursor->SetFilter(u"Eng = 'p*'", false, true);
  }
  ~Table() {
    cursor.reset();
    writer.reset();
    if (auto* disk = dynamic_cast<TABSDiskDatabaseData*>(db.get())) disk->Disconnect(session.SessionID);
    if (auto* disk = dynamic_cast<TABSDiskDatabaseData*>(second_db.get())) disk->Disconnect(second_session.SessionID);
  }

  void Insert(const std::string& eng, TABSLocalCursor* through = nullptr) {
    TABSLocalCursor& c = through ? *through : *writer;
    c.NewRecord();
    testing::Fields(c).SetText("Eng", eng);
    testing::Fields(c).SetInt("N", 0);
    ASSERT_EQ(c.PostInsert(), roOK);
  }
  // Puts the writer on the record with text `eng`.
  void Find(const std::string& eng) {
    writer->GoToBegin();
    while (writer->GetRecord(grmNext) == grrFound)
      if (testing::Fields(*writer).Text("Eng") == eng) return;
    FAIL() << eng << " is not in the table";
  }
  void Change(const std::string& from, const std::string& to) {
    Find(from);
    ASSERT_EQ(writer->BeginEdit(), roOK);
    testing::Fields(*writer).SetText("Eng", to);
    ASSERT_EQ(writer->PostEdit(), roOK);
  }
  void Delete(const std::string& eng) {
    Find(eng);
    ASSERT_EQ(writer->DeleteCurrent(), roOK);
  }
  // The text of the record a step lands on, or "(end)" / "(begin)".
  std::string Step(int32_t mode) {
    switch (cursor->GetRecord(mode)) {
      case grrFound:
        return *testing::Fields(*cursor).Text("Eng");
      case grrEndReached:
        return "(end)";
      case grrBeginReached:
        return "(begin)";
      default:
        return "(not found)";
    }
  }
};

struct Case {
  const char* name;
  std::function<void(Table&)> between;  // what happens after the cursor reached "p20"
  int32_t mode;                         // the step that follows
  std::vector<std::string> expected;    // that step, then steps on in the same direction
};

// Between the steps the cursor goes to the last qualifying records and back to the first.
void MoveAwayAndBack(Table& t) {
  t.cursor->GoToEnd();
  ASSERT_EQ(t.Step(grmPrior), "p50");
  ASSERT_EQ(t.Step(grmPrior), "p40");
  t.cursor->GoToBegin();
  ASSERT_EQ(t.Step(grmNext), "p10");
}

// Each case on a table of its own: two steps to "p20" by `plan`, what happens between, then
// the steps that follow.
template <size_t N>
void RunCases(const Case (&cases)[N], bool on_disk, bool indexed, TABSSearchPlanInfo::Path plan) {
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // In memory a rollback leaves the records (tables there are not undone).
    if (!on_disk && std::string(k.name) == "a rollback between the steps") continue;
    Table t(on_disk, indexed);
    t.cursor->GoToBegin();
    ASSERT_EQ(t.Step(grmNext), "p10");
    ASSERT_EQ(t.Step(grmNext), "p20");
    EXPECT_EQ(t.cursor->LastSearchPlan.Plan, plan);
    k.between(t);
    std::vector<std::string> got;
    for (size_t i = 0; i < k.expected.size(); ++i) got.push_back(t.Step(k.mode));
    EXPECT_EQ(got, k.expected);
  }
}

class CursorContinuation : public ::testing::TestWithParam<bool> {};

TEST_P(CursorContinuation, TheNextStepSeesWhateverChangedSinceTheLast) {
  const Case cases[] = {
      {"nothing", [](Table&) {}, grmNext, {"p30", "p40", "p50", "(end)"}},
      {"nothing, then back", [](Table&) {}, grmPrior, {"p10", "(begin)"}},
      {"a record inserted just ahead", [](Table& t) { t.Insert("p25"); }, grmNext, {"p25", "p30", "p40"}},
      {"a record inserted just behind", [](Table& t) { t.Insert("p15"); }, grmPrior, {"p15", "p10", "(begin)"}},
      {"the next record deleted", [](Table& t) { t.Delete("p30"); }, grmNext, {"p40", "p50", "(end)"}},
      {"the next record no longer qualifies", [](Table& t) { t.Change("p30", "q30"); }, grmNext, {"p40"}},
      {"a failing record now qualifies", [](Table& t) { t.Change("P35", "p35"); }, grmNext, {"p30", "p35", "p40"}},
      // The step goes on from the current record's key as the cursor read it.
      {"the current record moved away", [](Table& t) { t.Change("p20", "p45"); }, grmNext, {"p30", "p40", "p45"}},
      {"the current record deleted", [](Table& t) { t.Delete("p20"); }, grmPrior, {"p10", "(begin)"}},
      {"the filter changed",
       [](Table& t) { t.cursor->SetFilter(u"Eng = 'p*' OR Eng = 'q*'", false, true); },
       grmNext,
       {"p30", "p40", "p50", "q25", "q60", "(end)"}},
      {"the filter changed to one without the current record",
       [](Table& t) { t.cursor->SetFilter(u"Eng >= 'p3'", false, false); },
       grmNext,
       {"p30", "P35", "p40"}},
      {"the cursor moved to another record", MoveAwayAndBack, grmNext, {"p20", "p30"}},
      {"the index was set again", [](Table& t) { t.cursor->SetIndexName("IEng"); }, grmNext, {"p30", "p40"}},
      // The session's own uncommitted records, then the rollback that takes them away.
      {"a rollback between the steps",
       [](Table& t) {
         t.session.InTransaction = true;
         t.Insert("p21", t.cursor.get());
         t.cursor->GoToBegin();
         ASSERT_EQ(t.Step(grmNext), "p10");
         ASSERT_EQ(t.Step(grmNext), "p20");
         ASSERT_EQ(t.Step(grmNext), "p21");
         ASSERT_EQ(t.Step(grmPrior), "p20");
         t.session.InTransaction = false;
         t.db->RollbackSession(t.session.SessionID);
       },
       grmNext,
       {"p30", "p40"}},
  };
  RunCases(cases, GetParam(), true, TABSSearchPlanInfo::spIndexRange);
}

// Without an index the steps walk the records in storage order, the order they were
// inserted in (a new record goes after the others, none having been deleted before it).
TEST_P(CursorContinuation, AWalkInStorageOrderSeesWhateverChangedSinceTheLastStep) {
  const Case cases[] = {
      {"nothing", [](Table&) {}, grmNext, {"p30", "p40", "p50", "(end)"}},
      {"nothing, then back", [](Table&) {}, grmPrior, {"p10", "(begin)"}},
      {"a record inserted at the end", [](Table& t) { t.Insert("p25"); }, grmNext, {"p30", "p40", "p50", "p25", "(end)"}},
      {"the next record deleted", [](Table& t) { t.Delete("p30"); }, grmNext, {"p40", "p50", "(end)"}},
      {"the next record no longer qualifies", [](Table& t) { t.Change("p30", "q30"); }, grmNext, {"p40"}},
      {"a failing record now qualifies", [](Table& t) { t.Change("P35", "p35"); }, grmNext, {"p30", "p35", "p40"}},
      {"the current record deleted", [](Table& t) { t.Delete("p20"); }, grmNext, {"p30", "p40"}},
      {"the current record deleted, then back", [](Table& t) { t.Delete("p20"); }, grmPrior, {"p10", "(begin)"}},
      {"the filter changed",
       [](Table& t) { t.cursor->SetFilter(u"Eng = 'p*' OR Eng = 'q*'", false, true); },
       grmNext,
       {"q25", "p30", "p40"}},
      {"the cursor moved to another record", MoveAwayAndBack, grmNext, {"p20", "p30"}},
      {"a rollback between the steps",
       [](Table& t) {
         t.session.InTransaction = true;
         t.Insert("p21", t.cursor.get());
         t.cursor->GoToBegin();
         ASSERT_EQ(t.Step(grmNext), "p10");
         ASSERT_EQ(t.Step(grmNext), "p20");
         t.session.InTransaction = false;
         t.db->RollbackSession(t.session.SessionID);
       },
       grmNext,
       {"p30", "p40", "p50", "(end)"}},
  };
  RunCases(cases, GetParam(), false, TABSSearchPlanInfo::spFullScan);
}

INSTANTIATE_TEST_SUITE_P(InMemoryAndSharedFile, CursorContinuation, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("SharedFile") : std::string("InMemory");
                         });

}  // namespace
}  // namespace dadoveri
