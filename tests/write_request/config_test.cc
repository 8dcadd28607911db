// A write request's configuration, loaded from a model file by the host.
// Each row marks with '@' the spot where its error must be located.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "brimlet/utils/json/decoder/exception.h"
#include "line_protocol/computer_name.h"
#include "marked_text.h"
#include "named_rows.h"
#include "static_plugin.h"
#include "thrown.h"
#include "write_request_probe.h"

namespace {

using testing_support::PrintTo;

using namespace brimlet::plugins::influxDbClient;
using testing_support::StaticModel;
using testing_support::thrownBy;
using testing_support::unmark;
namespace fs = std::filesystem;

// A model whose one client has the write request `request` (one JSON object).
std::string modelWith(const std::string& request) {
  // The request text lands inside the subservices array of the one InfluxDB client "db", so it may
  // hold several comma-separated request objects, as the rows that share a directory or status
  // file do. The element boiler1 offers a double member temperature and a string member site for
  // references to name.
  return R"({"elements": {"boiler1": {"temperature": {"type": "double", "value": 21.5},
                                    "site": {"type": "string", "value": "North"}}},
 "services": [{"provider": "InfluxDB", "class": "Client", "name": "db",
               "URL": "http://127.0.0.1:9", "target": "Telegraf",
               "subservices": [
)" + request +
         "]}]}";
}

// A minimal record group that passes every check: one measurement on boiler1 and one field from
// its temperature. Rows splice it in when the key under test sits elsewhere, so that no
// missing-group error comes first.
const std::string group = R"({"measurements": {"boiler": "boiler1"}, "fields": {"t": "temperature"}})";

// One table row: name becomes the test's name, request holds the request text with a single '@'
// before the spot the error must point at, and message is the exact text expected.
struct RequestError {
  const char* name;
  std::string request;
  const char* message;
};

class WriteRequestConfigErrors : public testing::TestWithParam<RequestError> {};

// The '@' is taken out before loading, so the JSON is valid apart from the error under test.
// Comparing the location as well as the message catches an error with the right text that was
// raised at the wrong member.
TEST_P(WriteRequestConfigErrors, AreLocatedWithTheirExactMessage) {
  const auto& row = GetParam();
  auto marked = unmark(modelWith(row.request));
  auto thrown = thrownBy([&] { StaticModel model(marked.text); });
  EXPECT_EQ(thrown.message, row.message);
  // The location must equal the offset where the '@' stood in the unmarked text.
  EXPECT_EQ(thrown.at, marked.at);
}

// Members are spliced after the class member inside one object, with no recordGroups unless the
// caller adds them. Rows such as RetainZeroBytes and BatchErrorBeforeMissingGroups leave them out,
// which shows that those checks come before the check for a missing record list.
std::string requestWith(const std::string& members) { return R"({"class": "WriteRequest", )" + members + "}"; }
// groupText becomes the whole content of the recordGroups array, so it may be one group or several
// separated by commas.
std::string groupsWith(const std::string& groupText) { return requestWith(R"("recordGroups": [)" + groupText + "]"); }
// A valid request whose batchSize member takes the given text verbatim, so a row can give a
// non-object or a bad number and the error lands inside batchSize.
std::string batch(const std::string& batchSize) {
  return requestWith(R"("recordGroups": [)" + group + R"(], "batchSize": )" + batchSize);
}

// Row names must stay unique and use only letters, digits and underscores, since the generator
// hands them to gtest as test names. The rows pin down where each error points. Name errors point
// at the key: NameCheckedBeforeValueType puts a bad name ahead of a wrong value type. Type errors
// point at the value, and a missing member at its enclosing object. For a shared directory or
// status file, the error is at the second request's path, and a spelling with a trailing "/" or a
// "./" part still counts as the same path.
INSTANTIATE_TEST_SUITE_P(
    Table, WriteRequestConfigErrors,
    testing::Values(
        RequestError{"NoRecordGroups", R"(@{"class": "WriteRequest"})",
                     "missing record list for InfluxDB write request"},
        RequestError{"EmptyRecordGroups", requestWith(R"("recordGroups": @[])"),
                     "empty record list for InfluxDB write request"},
        RequestError{"RecordGroupsNotAnArray", requestWith(R"("recordGroups": @{})"),
                     "expected an array, found an object"},
        RequestError{"GroupNotAnObject", groupsWith("@1"), "expected an object, found a number"},
        RequestError{"MeasurementsMissingBeforeFields", groupsWith(R"(@{"tags": {}})"),
                     "missing measurments in InfluxDB write request record Group"},
        RequestError{"EmptyMeasurementsAtOnce", groupsWith(R"({"measurements": @{}, "colour": 1})"),
                     "empty measurments list in InfluxDB write request record Group"},
        RequestError{"MissingFields", groupsWith(R"(@{"measurements": {"boiler": "boiler1"}})"),
                     "missing fields in InfluxDB write request record Group"},
        RequestError{"EmptyFields", groupsWith(R"({"fields": @{}, "measurements": {"_x": "boiler1"}})"),
                     "empty field list in InfluxDB write request record Group"},
        RequestError{"BadMeasurementName", groupsWith(R"({"measurements": {@"_boiler": "boiler1"}})"),
                     "invalid measurment name in InfluxDB write request record: measurment name can not begin with an "
                     "underscore (\"_\")"},
        RequestError{"BadSecondMeasurementName",
                     groupsWith(R"({"measurements": {"boiler": "boiler1", @"": "boiler1"}, "fields": {"t": "t"}})"),
                     "invalid measurment name in InfluxDB write request record: measurment name cannot be empty"},
        RequestError{"NameCheckedBeforeValueType", groupsWith(R"({"measurements": {@"_b": 5}})"),
                     "invalid measurment name in InfluxDB write request record: measurment name can not begin with an "
                     "underscore (\"_\")"},
        RequestError{"ReferenceNotAString", groupsWith(R"({"measurements": {"boiler": @5}})"),
                     "expected a string, found a number"},
        RequestError{"ReferenceToNoElement",
                     groupsWith(R"({"measurements": {"boiler": @"boiler9"}, "fields": {"t": "t"}})"),
                     "no element named \"boiler9\" in the model"},
        RequestError{"TagKeyHost", groupsWith(R"({"tags": {@"host": "site"}})"),
                     "invalid tag key in InfluxDB write request record Group: tag key can not be the string \"host\" . "
                     "String \"host\" has been reserved"},
        RequestError{"TagKeyEndsInBackslash", groupsWith(R"({"tags": {"ok": "site", @"a\\": "site"}})"),
                     "invalid tag key in InfluxDB write request record Group: tag key can not end with a backslash "
                     "(\"\\\")"},
        RequestError{"TagValueNotAString", groupsWith(R"({"tags": {"site": @true}})"),
                     "expected a string, found a boolean"},
        RequestError{"FieldKeyTime", groupsWith(R"({"measurements": {"b": "boiler1"}, "fields": {@"time": "t"}})"),
                     "invalid field key in InfluxDB write request record Group: field key can not be the string "
                     "\"time\""},
        RequestError{"UnknownKeyInGroup", groupsWith(R"({"measurements": {"b": "boiler1"}, @"colour": 1})"),
                     "unknown parameter \"colour\""},
        RequestError{"UnknownKeyAtTopGoesToTheHost", requestWith(R"(@"colour": 1, "recordGroups": [])"),
                     "unknown parameter \"colour\""},
        RequestError{"UnknownKeyInBatchSize", batch(R"({"requests": 5, @"bytes": 1})"), "unknown parameter \"bytes\""},
        RequestError{"MisspelledKeyInBatchSize", batch(R"({@"request": 5})"),
                     "unknown parameter \"request\" (did you mean \"requests\"?)"},
        RequestError{"MisspelledKeyAtTop", requestWith(R"(@"statistic": "d", "recordGroups": [)" + group + "]"),
                     "unknown parameter \"statistic\" (did you mean \"statistics\"?)"},
        RequestError{"MisspelledKeyInRetain",
                     requestWith(R"("retain": {"bytes": 1000, "seconds": 60, @"postbytes": 5})"),
                     "unknown parameter \"postbytes\" (did you mean \"postBytes\"?)"},
        RequestError{"MisspelledKeyInGroup", groupsWith(R"({"measurements": {"b": "boiler1"}, @"field": {}})"),
                     "unknown parameter \"field\" (did you mean \"fields\"?)"},
        RequestError{"BatchSizeNotAnObject", batch("@5"), "expected an object, found a number"},
        RequestError{"RequestsZero", batch(R"({"requests": @0})"), "batch requests can not be zero or negative number"},
        RequestError{"LoopsZero", batch(R"({"loops": @0})"), "batch loops can not be zero or negative number"},
        RequestError{"RequestsNegative", batch(R"({"requests": @-1})"), "expected an unsigned integer, found -1"},
        RequestError{
            "RequestsBeyond64Bits", batch(R"({"requests": @18446744073709551616})"),
            "number 18446744073709551616 is out of range (allowed: a whole number up to 18446744073709551615)"},
        RequestError{"RequestsFraction", batch(R"({"requests": @1.5})"), "expected an unsigned integer, found 1.5"},
        RequestError{"RequestsExponent", batch(R"({"loops": @1e3})"), "expected an unsigned integer, found 1e3"},
        RequestError{"RequestsNotANumber", batch(R"({"requests": @"5"})"), "expected a number, found a string"},
        RequestError{"BatchErrorBeforeMissingGroups", requestWith(R"("batchSize": {"loops": @0})"),
                     "batch loops can not be zero or negative number"},
        // Delivery through outages, each key checked where it stands.
        RequestError{"RetainNotAnObject", requestWith(R"("retain": @5, "recordGroups": [)" + group + "]"),
                     "expected an object, found a number"},
        RequestError{"RetainWithoutBytes",
                     requestWith(R"("retain": @{"seconds": 60}, "recordGroups": [)" + group + "]"),
                     "missing bytes in InfluxDB write request retain"},
        RequestError{"RetainWithoutSeconds",
                     requestWith(R"("retain": @{"bytes": 1000}, "recordGroups": [)" + group + "]"),
                     "missing seconds in InfluxDB write request retain"},
        RequestError{"RetainZeroBytes", requestWith(R"("retain": {"bytes": @0, "seconds": 60})"),
                     "retain bytes can not be zero or negative number"},
        RequestError{"RetainFractionOfBytes", requestWith(R"("retain": {"bytes": @1.5, "seconds": 60})"),
                     "expected an unsigned integer, found 1.5"},
        RequestError{"RetainTooManyBytes", requestWith(R"("retain": {"bytes": @1000000001, "seconds": 60})"),
                     "retain bytes can not be more than 1000000000"},
        RequestError{"RetainZeroSeconds", requestWith(R"("retain": {"bytes": 1000, "seconds": @0})"),
                     "retain seconds can not be zero or negative number"},
        RequestError{"RetainNegativeSeconds", requestWith(R"("retain": {"bytes": 1000, "seconds": @-0.5})"),
                     "retain seconds can not be zero or negative number"},
        RequestError{"RetainSecondsAsText", requestWith(R"("retain": {"bytes": 1000, "seconds": @"60"})"),
                     "expected a number, found a string"},
        RequestError{"RetainUnknownKey", requestWith(R"("retain": {"bytes": 1000, "seconds": 60, @"lines": 5})"),
                     "unknown parameter \"lines\""},
        RequestError{"RetainPostBytesTooFew",
                     requestWith(R"("retain": {"bytes": 1000, "seconds": 60, "postBytes": @100})"),
                     "retain postBytes must be from 1024 to 1000000000"},
        RequestError{"RetainPostBytesTooMany",
                     requestWith(R"("retain": {"bytes": 1000, "seconds": 60, "postBytes": @1000000001})"),
                     "retain postBytes must be from 1024 to 1000000000"},
        RequestError{"RetainDirectoryEmpty",
                     requestWith(R"("retain": {"bytes": 1000, "seconds": 60, "directory": @""})"),
                     "empty retain directory in InfluxDB write request"},
        RequestError{"RetainSyncWithoutDirectory",
                     requestWith(R"("retain": {"bytes": 1000, "seconds": 60, "sync": @false})"),
                     "retain sync needs a retain directory"},
        RequestError{"RetainSyncNotABoolean",
                     requestWith(R"("retain": {"bytes": 1000, "seconds": 60, "directory": "/tmp/s", "sync": @1})"),
                     "expected a boolean, found a number"},
        // Two requests writing one log would corrupt it.
        RequestError{"RetainDirectoryOfAnotherRequest",
                     R"({"class": "WriteRequest", "name": "a", "recordGroups": [)" + group +
                         R"(], "retain": {"bytes": 1000, "seconds": 60, "directory": "/tmp/brimlet-shared-spool"}},
                        {"class": "WriteRequest", "name": "b", "recordGroups": [)" +
                         group +
                         R"(], "retain": {"bytes": 1000, "seconds": 60, "directory": @"/tmp/brimlet-shared-spool/"}})",
                     "retain directory \"/tmp/brimlet-shared-spool\" is already used by write request \"db/a\""},
        RequestError{"IsolateRejectedLinesNotABoolean", requestWith(R"("isolateRejectedLines": @"yes")"),
                     "expected a boolean, found a string"},
        RequestError{"UnreadableUnknown", requestWith(R"("recordGroups": [)" + group + R"(], "unreadable": @"zero")"),
                     "unknown unreadable \"zero\" for InfluxDB write request: expected \"write\" or \"omit\""},
        RequestError{"UnreadableNotAString", requestWith(R"("recordGroups": [)" + group + R"(], "unreadable": @false)"),
                     "expected a string, found a boolean"},
        // The textfile collector reads *.prom files only.
        RequestError{"StatusFileNotProm",
                     requestWith(R"("recordGroups": [)" + group + R"(], "statusFile": @"/tmp/brimlet-status.txt")"),
                     "statusFile \"/tmp/brimlet-status.txt\" of InfluxDB write request must end in .prom"},
        RequestError{"StatusFileEmpty", requestWith(R"("recordGroups": [)" + group + R"(], "statusFile": @"")"),
                     "empty statusFile in InfluxDB write request"},
        RequestError{"StatusFileOfAnotherRequest",
                     R"({"class": "WriteRequest", "name": "a", "recordGroups": [)" + group +
                         R"(], "statusFile": "/tmp/brimlet-status.prom"},
                        {"class": "WriteRequest", "name": "b", "recordGroups": [)" +
                         group + R"(], "statusFile": @"/tmp/./brimlet-status.prom"})",
                     "statusFile \"/tmp/brimlet-status.prom\" is already used by write request \"db/a\""},
        // The bound of what waits for the sender is retain's.
        RequestError{"PostInBackgroundWithoutRetain",
                     requestWith(R"("recordGroups": [)" + group + R"(], "postInBackground": @true)"),
                     "postInBackground needs retain in InfluxDB write request"},
        RequestError{"PostInBackgroundNotABoolean",
                     requestWith(R"("retain": {"bytes": 1000, "seconds": 60}, "postInBackground": @1)"),
                     "expected a boolean, found a number"},
        RequestError{"LiveFirstWithoutPostInBackground",
                     requestWith(R"("recordGroups": [)" + group +
                                 R"(], "retain": {"bytes": 1000, "seconds": 60}, "liveFirst": @true)"),
                     "liveFirst needs postInBackground in InfluxDB write request"},
        RequestError{"StatisticsNotAString", requestWith(R"("statistics": @true)"),
                     "expected a string, found a boolean"},
        RequestError{"StatisticsNameUnderscore", requestWith(R"("statistics": @"_delivery")"),
                     "invalid statistics measurement name in InfluxDB write request: measurment name can not begin "
                     "with an underscore (\"_\")"},
        RequestError{"StatisticsNameEmpty", requestWith(R"("statistics": @"")"),
                     "invalid statistics measurement name in InfluxDB write request: measurment name cannot be empty"},
        // Names that are written alike on the wire: the server would refuse
        // a tag given twice (and with it the whole batch), and two lines of
        // one series would overwrite each other.
        RequestError{"MeasurementsEqualOnceEscaped",
                     groupsWith(R"({"measurements": {"m": "boiler1", @"m\\": "boiler1"}, "fields": {"t": "t"}})"),
                     "duplicate measurement name \"m\\\" in InfluxDB write request record Group"},
        RequestError{"TagKeysEqualOnceEscaped",
                     groupsWith(R"({"measurements": {"m": "boiler1"}, "tags": {"a\nb": "site", @"a\\nb": "site"}})"),
                     "duplicate tag key \"a\\nb\" in InfluxDB write request record Group"},
        RequestError{"FieldKeysEqualOnceEscaped",
                     groupsWith(R"({"measurements": {"m": "boiler1"}, "fields": {"f\\": "t", "g": "t", @"f": "t"}})"),
                     "duplicate field key \"f\" in InfluxDB write request record Group"}),
    [](const auto& instance) { return instance.param.name; });

// The plug-in refuses repeated names on its own, whatever the host lets
// through: these load with a host that allows repeated member names.
class WriteRequestDuplicateNames : public testing::TestWithParam<RequestError> {};

// Runs the same check as the table above, but the host is told to accept repeated member names, so
// the plug-in's own duplicate check is what fails.
TEST_P(WriteRequestDuplicateNames, AreRefusedAtTheSecondOccurrence) {
  const auto& row = GetParam();
  auto marked = unmark(modelWith(row.request));
  // The designated initializer sets only allowDuplicateNames; the other ModelOptions keep their
  // defaults.
  auto thrown = thrownBy([&] { StaticModel model(marked.text, {.allowDuplicateNames = true}); });
  EXPECT_EQ(thrown.message, row.message);
  EXPECT_EQ(thrown.at, marked.at);
}

// TagKeyAcrossRepeatedTagsMembers gives "tags" twice in one group, and the second member's "site"
// still clashes with the first's. Tag keys are therefore gathered across repeated members, while a
// repeated "loops" simply keeps its last value.
INSTANTIATE_TEST_SUITE_P(
    Table, WriteRequestDuplicateNames,
    testing::Values(
        RequestError{
            "Measurement",
            groupsWith(R"({"measurements": {"m": "boiler1", "n": "boiler1", @"m": "boiler1"}, "fields": {"t": "t"}})"),
            "duplicate measurement name \"m\" in InfluxDB write request record Group"},
        RequestError{"TagKey",
                     groupsWith(R"({"measurements": {"m": "boiler1"}, "tags": {"site": "site", @"site": "site"}})"),
                     "duplicate tag key \"site\" in InfluxDB write request record Group"},
        RequestError{
            "TagKeyAcrossRepeatedTagsMembers",
            groupsWith(R"({"measurements": {"m": "boiler1"}, "tags": {"site": "site"}, "tags": {@"site": "x"}})"),
            "duplicate tag key \"site\" in InfluxDB write request record Group"},
        RequestError{"FieldKey",
                     groupsWith(R"({"measurements": {"m": "boiler1"}, "fields": {"t": "temperature", @"t": "site"}})"),
                     "duplicate field key \"t\" in InfluxDB write request record Group"}),
    [](const auto& instance) { return instance.param.name; });

// Duplicate checks run per group. Both groups use measurement m, tag site and field t, and the
// model still loads.
TEST(WriteRequestNames, SameNamesInDifferentGroupsAreNoDuplicates) {
  StaticModel model(modelWith(R"({"class": "WriteRequest", "name": "fast", "recordGroups": [
      {"measurements": {"m": "boiler1"}, "tags": {"site": "site"}, "fields": {"t": "temperature"}},
      {"measurements": {"m": "boiler1"}, "tags": {"site": "site"}, "fields": {"t": "site"}}]})"));
  // A count of two shows that neither group was dropped or merged with the other.
  EXPECT_EQ(WriteRequestProbe::recordGroups(model.request("db/fast")).size(), 2u);
}

// A spool directory that a run could not use, made under `folder`: its path.
struct UnusableCase {
  const char* name;
  // make builds the unusable condition under folder and returns the path to write as the retain
  // directory. A plain function pointer suffices because the lambdas capture nothing.
  fs::path (*make)(const fs::path& folder);
  // Each '~' is replaced by folder's path before comparing, since that path holds the process id
  // and can't be written into the table.
  const char* problem;  // after "retain directory \"DIR\" ", "~" standing for the folder
  // Set where the setup itself needs root, such as giving a folder to another owner; the case is
  // skipped for anyone else.
  bool needsRoot = false;
  // Root passes permission checks whatever the mode bits say, so a case that relies on a missing
  // write bit must be checked as another user.
  bool asNobody = false;  // when root: loaded as the user nobody, whom root's rights do not help
};

// Root runs the code in its scope as the user nobody, whose rights are
// those of any user; anyone else stays who they are.
class AsNobody {
 public:
  // Because && short-circuits, seteuid runs only when the switch is wanted and the effective user
  // is root. switched records whether the switch took, so the destructor undoes only a switch that
  // happened; for any other user nothing changes.
  explicit AsNobody(bool wanted) : switched(wanted && geteuid() == 0 && seteuid(65534) == 0) {}
  AsNobody(const AsNobody&) = delete;
  AsNobody& operator=(const AsNobody&) = delete;
  // Goes back to effective user 0, which seteuid allows because the saved user id is still root.
  ~AsNobody() {
    if (switched) {
      // A failed switch back is recorded with EXPECT rather than thrown from a destructor.
      EXPECT_EQ(seteuid(0), 0);
    }
  }

 private:
  bool switched;
};

class UnusableSpoolDirectories : public testing::TestWithParam<UnusableCase> {};

// A dry run, which is the check, must fail at the directory value with the exact reason. A normal
// load of the same text must succeed, since a run falls back to keeping lines in memory, as the
// assertion message says.
TEST_P(UnusableSpoolDirectories, AreLocatedErrorsOfACheckOrADryRunAndNoneOfARun) {
  const auto& row = GetParam();
  if (row.needsRoot && geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  // The folder name carries the process id so that test processes running side by side don't share
  // it. Anything left by an earlier process with the same id is removed first.
  const fs::path folder = fs::temp_directory_path() / ("brimlet-config-test-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path directory = row.make(folder);
  std::string problem = row.problem;
  for (std::size_t at = problem.find('~'); at != std::string::npos; at = problem.find('~'))
    problem.replace(at, 1, folder.string());
  // The '@' sits before the opening quote of the directory string, so the error must point at that
  // value, not at retain or at its key.
  auto marked = unmark(modelWith(requestWith(R"("name": "fast", "retain": {"bytes": 1000, "seconds": 60, )"
                                             R"("directory": @")" +
                                             directory.string() + R"("}, "recordGroups": [)" + group + "]")));
  // Both are filled inside the scope below and checked after it.
  testing_support::Thrown thrown, ofRun;
  {
    // Both loads run as the same user. The scope closes before the folder is removed, so the
    // removal runs as the test's own user again.
    AsNobody user(row.asNobody);
    thrown = thrownBy([&] { StaticModel model(marked.text, brimlet::process::ModelOptions{.dryRun = true}); });
    ofRun = thrownBy([&] { StaticModel model(marked.text); });
  }
  fs::remove_all(folder);
  EXPECT_EQ(thrown.message, "retain directory \"" + directory.string() + "\" " + problem);
  EXPECT_EQ(thrown.at, marked.at);
  // "(no error)" is what thrownBy reports when the load threw nothing.
  EXPECT_EQ(ofRun.message, "(no error)") << "a run keeps the lines in memory instead, with a notice";
}

// needsRoot and asNobody are given only in the rows where they are true; elsewhere they take their
// false defaults.
INSTANTIATE_TEST_SUITE_P(Table, UnusableSpoolDirectories,
                         testing::Values(UnusableCase{"SymbolicLink",
                                                      [](const fs::path& folder) {
                                                        fs::create_directory(folder / "real");
                                                        // The link points at a real directory, so only the
                                                        // refusal to follow links can explain the error.
                                                        fs::create_directory_symlink(folder / "real", folder / "spool");
                                                        return folder / "spool";
                                                      },
                                                      "is a symbolic link, which is not followed"},
                                         UnusableCase{"File",
                                                      [](const fs::path& folder) {
                                                        // A one-byte regular file stands where the directory
                                                        // should be. The stream is a temporary, so it closes
                                                        // at the end of the statement, before the load.
                                                        std::ofstream(folder / "spool") << "x";
                                                        return folder / "spool";
                                                      },
                                                      "is not a directory"},
                                         UnusableCase{"OfAnotherUser",
                                                      [](const fs::path& folder) {
                                                        // Only root can change ownership, so this case has
                                                        // needsRoot. The spool then belongs to nobody while
                                                        // the check runs as root, and the chown result is
                                                        // checked so that a failed setup shows as its own
                                                        // failure.
                                                        fs::create_directory(folder / "spool");
                                                        EXPECT_EQ(chown((folder / "spool").c_str(), 65534, 65534), 0);
                                                        return folder / "spool";
                                                      },
                                                      "is owned by another user", true},
                                         UnusableCase{"UnderAFile",
                                                      [](const fs::path& folder) {
                                                        std::ofstream(folder / "file") << "x";
                                                        // Making this path would need "file" to be a
                                                        // directory. The expected message names that nearest
                                                        // existing part, written "~/file".
                                                        return folder / "file" / "a" / "spool";
                                                      },
                                                      "cannot be made: \"~/file\" is not a directory"},
                                         UnusableCase{"UnderAFolderNotWritable",
                                                      [](const fs::path& folder) {
                                                        fs::create_directory(folder / "shut");
                                                        // The folder keeps read and search bits for everyone
                                                        // but no write bit, so "a" can't be created under
                                                        // it. The case sets asNobody because root would be
                                                        // let through anyway.
                                                        fs::permissions(
                                                            folder / "shut",
                                                            fs::perms::owner_read | fs::perms::owner_exec |
                                                                fs::perms::group_read | fs::perms::group_exec |
                                                                fs::perms::others_read | fs::perms::others_exec);
                                                        // The expected message names "~/shut", the nearest
                                                        // part of the path that exists.
                                                        return folder / "shut" / "a" / "spool";
                                                      },
                                                      "cannot be made: \"~/shut\" is not writable", false, true}),
                         [](const auto& instance) { return instance.param.name; });

// With dryRun set, loading and prepare() leave the disk as it was: an existing directory stays
// empty, and a path that doesn't exist yet is not created.
TEST(UsableSpoolDirectories, PassACheckWithNothingMadeOnDisk) {
  const fs::path folder = fs::temp_directory_path() / ("brimlet-config-test-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder / "own");
  // Covers an existing directory of the test's own user and a three-level path under a folder that
  // doesn't exist yet.
  for (const fs::path& directory : {folder / "own", folder / "new" / "a" / "spool"}) {
    StaticModel model(modelWith(requestWith(R"("name": "fast", "retain": {"bytes": 1000, "seconds": 60, )"
                                            R"("directory": ")" +
                                            directory.string() + R"("}, "recordGroups": [)" + group + "]")),
                      brimlet::process::ModelOptions{.dryRun = true});
    // prepare is called too, so the test covers more than loading.
    model.model->prepare();
  }
  EXPECT_TRUE(fs::is_empty(folder / "own"));
  EXPECT_FALSE(fs::exists(folder / "new"));
  fs::remove_all(folder);
}

class WriteRequestConfig : public testing::Test {
 protected:
  // Each call destroys the previous StaticModel. The tests finish with one returned request before
  // they load the next.
  const WriteRequest& load(const std::string& request) {
    // Repeated names reach the plug-in: "loops" given twice, the last wins.
    model =
        std::make_unique<StaticModel>(modelWith(request), brimlet::process::ModelOptions{.allowDuplicateNames = true});
    // Requests are looked up by client name and request name joined with '/'. Every request loaded
    // through this helper is named "fast".
    return model->request("db/" + std::string("fast"));
  }
  std::vector<std::string> tagKeys(const RecordGroup& recordGroup) {
    std::vector<std::string> keys;
    for (const auto& tag : recordGroup.tags) keys.push_back(tag.key);
    return keys;
  }
  std::unique_ptr<StaticModel> model;
};

// Without batchSize, and with an empty batchSize object, requests is 5000 and loops is 1.
TEST_F(WriteRequestConfig, BatchSizeDefaultsTo5000RequestsAnd1Loop) {
  EXPECT_EQ(WriteRequestProbe::requests(
                load(R"({"class": "WriteRequest", "name": "fast", "recordGroups": [)" + group + "]}")),
            5000u);
  EXPECT_EQ(WriteRequestProbe::loops(model->request("db/fast")), 1u);
  const auto& empty =
      load(R"({"class": "WriteRequest", "name": "fast", "batchSize": {}, "recordGroups": [)" + group + "]}");
  EXPECT_EQ(WriteRequestProbe::requests(empty), 5000u);
  EXPECT_EQ(WriteRequestProbe::loops(empty), 1u);
}

// The largest unsigned 64-bit value is accepted for requests; one more is refused in the table.
// With loops given twice, the later value 3 is kept.
TEST_F(WriteRequestConfig, BatchSizeTakesTheWholeUnsigned64BitRange) {
  const auto& request = load(R"({"class": "WriteRequest", "name": "fast", "recordGroups": [)" + group +
                             R"(], "batchSize": {"requests": 18446744073709551615, "loops": 1, "loops": 3}})");
  EXPECT_EQ(WriteRequestProbe::requests(request), 18446744073709551615u);
  EXPECT_EQ(WriteRequestProbe::loops(request), 3u);
}

// Tags come out in byte order, so "Line" sorts before "area", and a prefix sorts first: "ho" <
// "host" < "hosts". A host tag is added to every group that has a tags member, even an empty one,
// and to no group without one.
TEST_F(WriteRequestConfig, TagsAreSortedWithTheHostTagAmongThem) {
  const auto& request = load(R"({"class": "WriteRequest", "name": "fast", "recordGroups": [
      {"measurements": {"b": "boiler1"}, "tags": {"zone": "site", "area": "site", "Line": "site"}, "fields": {"t": "temperature"}},
      {"measurements": {"b": "boiler1"}, "tags": {"ho": "site", "hosts": "site"}, "fields": {"t": "temperature"}},
      {"measurements": {"b": "boiler1"}, "tags": {}, "fields": {"t": "temperature"}},
      {"measurements": {"b": "boiler1"}, "fields": {"t": "temperature"}}]})");
  const auto& groups = WriteRequestProbe::recordGroups(request);
  ASSERT_EQ(groups.size(), 4u);
  auto it = groups.begin();
  EXPECT_EQ(tagKeys(*it++), (std::vector<std::string>{"Line", "area", "host", "zone"}));
  EXPECT_EQ(tagKeys(*it++), (std::vector<std::string>{"ho", "host", "hosts"}));
  EXPECT_EQ(tagKeys(*it++), (std::vector<std::string>{"host"}));
  EXPECT_EQ(tagKeys(*it++), (std::vector<std::string>{}));
  // In the first group the sorted keys are Line, area, host, zone, so index 2 is the added host
  // tag.
  const auto& host = groups.front().tags[2];
  // The host tag's source holds the address of the shared computerName string, not a copy of its
  // text.
  EXPECT_EQ(std::get<const std::string*>(host.source), &computerName);
}

// Unlike tags, measurements and fields keep their order in the file; sorted, "z", "a", "y" would
// come out as "a", "y", "z".
TEST_F(WriteRequestConfig, MeasurementsAndFieldsKeepTheirOrder) {
  const auto& request = load(R"({"class": "WriteRequest", "name": "fast", "recordGroups": [
      {"measurements": {"z": "boiler1", "a": "boiler1", "y": "boiler1"},
       "fields": {"zeta": "temperature", "alpha": "site", "eta": "site"}}]})");
  const auto& recordGroup = WriteRequestProbe::recordGroups(request).front();
  std::vector<std::string> measurements, fields;
  for (const auto& measurement : recordGroup.measurements) measurements.push_back(measurement.name);
  // A field's source is the name of the element member it reads, held as a string in the variant.
  // Several fields may read the same member, as alpha and eta both read site.
  for (const auto& field : recordGroup.fields) fields.push_back(field.key + "<-" + std::get<std::string>(field.source));
  EXPECT_EQ(measurements, (std::vector<std::string>{"z", "a", "y"}));
  EXPECT_EQ(fields, (std::vector<std::string>{"zeta<-temperature", "alpha<-site", "eta<-site"}));
}

}  // namespace
