/*
 * Checks how JSON bodies from the service become records. Each record type has a table of cases
 * that pair a raw body with the expected result, and one parameterized test that runs its reader
 * over the table. With builds an expected record from the defaults, so a case states just the
 * fields that differ. The readers return an optional: no value means the body was no JSON object,
 * while a default record means an object from which nothing usable was read. Two plain tests cover
 * bodies that all readers must reject and very deep nesting.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "RecordPrinters.h"
#include "service/Records.h"
#include "service/ServerClient.h"

namespace tarvex {
namespace {

// A record with the initial values except where `set` says otherwise.
template <class Dto, class Setter>
Dto With(Setter set) {
    // The expected values rest on the same initial values that a reader leaves in place for a key
    // it does not take. Dto has to be named by the caller, since it cannot be deduced from the
    // setter.
    Dto record;
    set(record);
    return record;
}

// One row of a table. An expected value of nullopt demands that there is no record, which is a
// different outcome from Dto{}, a record with all defaults.
template <class Dto>
struct BodyCase {
    const char* name;
    std::string body;
    std::optional<Dto> expected;
};

// Names, not bytes, in the test list.
template <class Dto>
void PrintTo(const BodyCase<Dto>& c, std::ostream* os) {
    *os << c.name;
}

// GoogleTest appends this to the test's name, so a case name must be unique within its table and
// consist of letters, digits and underscores.
template <class Dto>
std::string CaseName(const testing::TestParamInfo<BodyCase<Dto>>& info) {
    return info.param.name;
}

// Bodies that are no JSON object give no record for every kind of answer.
const char* const NotAnObject[] = {"",         "   ", "garbage", "{",    "{\"reply\":\"a\"} trailing", "[1,2]",
                                   "\"text\"", "42",  "null",    "true", "{\"reply\":\"\xff\"}"};

// The list mixes empty and blank text, cut-off JSON, an object with trailing text, valid JSON of
// other kinds, and a string holding the byte 0xFF, which is not valid UTF-8.
TEST(NoRecordTest, BodiesThatAreNoJsonObjectGiveNoRecord) {
    for (const char* body : NotAnObject) {
        // The loop repeats the same expectations, so without the trace a failure would not tell
        // which body caused it.
        SCOPED_TRACE(std::string("body: ") + body);
        EXPECT_FALSE(ReadReply(body).has_value());
        EXPECT_FALSE(ReadCheckRecord(body).has_value());
        EXPECT_FALSE(ReadMachineList(body).has_value());
        EXPECT_FALSE(ReadMachineCreate(body).has_value());
        // ReadCheck returns a plain record instead of an optional, so an unreadable body has to
        // show up as the default record.
        EXPECT_EQ(ServerClient::ReadCheck(body), CheckDto{});
    }
}

// A parser or a cleanup that recursed once per level could exhaust the stack here, which would end
// the whole test program rather than fail one case.
TEST(NoRecordTest, DeeplyNestedBodyDoesNotCrash) {
    // The 200000 nested arrays sit under an unknown key, and reply comes after them. Reading "ok"
    // therefore shows that the nesting was passed over and parsing went on behind it.
    const std::string deep = "{\"other\":" + std::string(200000, '[') + std::string(200000, ']') + ",\"reply\":\"ok\"}";
    auto record = ReadReply(deep);
    // Stops the test here if there is no record, because the next line dereferences it.
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->reply, "ok");
    // The same depth without closing brackets is incomplete JSON and must be turned down, again
    // without a crash.
    EXPECT_FALSE(ReadReply(std::string(200000, '[')).has_value());
}

// ---- ReplyDto and MarkDto

using ReplyCase = BodyCase<ReplyDto>;
// Empty, but needed: each table has its own parameter type, and the suite name ties TEST_P to its
// instantiation.
class ReplyRecordTest : public testing::TestWithParam<ReplyCase> {};

// Comparing two optionals passes when both are empty or both hold equal records, so one
// expectation serves accepted and rejected bodies alike.
TEST_P(ReplyRecordTest, Decodes) { EXPECT_EQ(ReadReply(GetParam().body), GetParam().expected); }

// The rows fix the tolerance of the reader: keys match by exact case, unknown keys are passed
// over, and null or a value of the wrong type leaves that field at its default without spoiling
// the others. Nothing is converted, so neither "true" nor 1 sets historySaved.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ReplyRecordTest,
    testing::Values(
        ReplyCase{"EmptyObjectGivesDefaults", "{}", ReplyDto{}},
        ReplyCase{"AllFields",
                  R"({"reply":"Check R4","marks":[{"x":120,"y":870.5,"label":"R4"},{"x":0,"y":1000,"label":""}],)"
                  R"("reason":"r","warning":"Trial ends soon","historySaved":true})",
                  With<ReplyDto>([](auto& r) {
                      r.reply = "Check R4";
                      // 870.5 has an exact binary form, so comparing the float for equality is
                      // reliable here.
                      r.marks = {{120, 870.5f, "R4"}, {0, 1000, ""}};
                      r.reason = "r";
                      r.warning = "Trial ends soon";
                      r.historySaved = true;
                  })},
        ReplyCase{"KeysDifferingInCaseAreIgnored", R"({"Reply":"x","REASON":"y","historysaved":true,"reply":"a"})",
                  With<ReplyDto>([](auto& r) { r.reply = "a"; })},
        ReplyCase{"UnknownKeysAreIgnored", R"({"reply":"a","extra":{"deep":[1,{"reply":"b"}]}})",
                  With<ReplyDto>([](auto& r) { r.reply = "a"; })},
        ReplyCase{"NullLeavesDefaults", R"({"reply":null,"marks":null,"warning":null,"historySaved":null})",
                  ReplyDto{}},
        ReplyCase{"WrongTypesLeaveDefaults",
                  R"({"reply":5,"reason":["r"],"warning":{},"historySaved":"true","marks":"none"})", ReplyDto{}},
        ReplyCase{"NumberIsNoFlag", R"({"historySaved":1})", ReplyDto{}},
        ReplyCase{"MarksObjectInsteadOfArrayGivesNoMarks", R"({"reply":"a","marks":{"x":1,"y":2}})",
                  With<ReplyDto>([](auto& r) { r.reply = "a"; })},
        ReplyCase{"MarkElementsThatAreNoObjectsAreSkipped", R"({"marks":[1,"a",null,[],{"x":3,"y":4,"label":"b"}]})",
                  With<ReplyDto>([](auto& r) {
                      // Of the five elements just the last is an object, so one mark remains and
                      // the others leave no empty marks behind.
                      r.marks = {{3, 4, "b"}};
                  })},
        ReplyCase{"MarkFieldsOfWrongTypeDefaultOnly", R"({"marks":[{"x":"10","y":true,"label":7},{"X":5,"y":6}]})",
                  With<ReplyDto>([](auto& r) {
                      // An object always yields a mark, even when its fields are unusable. In the
                      // second one "X" differs in case and x stays 0, while y is read as 6.
                      r.marks = {{0, 0, ""}, {0, 6, ""}};
                  })},
        ReplyCase{"MarkBeyondFloatRangeDefaults", R"({"marks":[{"x":1e300,"y":-1e300,"label":"far"}]})",
                  With<ReplyDto>([](auto& r) {
                      // A float ends near 3.4e38, so 1e300 does not fit. The coordinate falls back
                      // to 0 instead of becoming infinite, and the label survives.
                      r.marks = {{0, 0, "far"}};
                  })},
        ReplyCase{"NotAnObjectGivesNoRecord", "[{\"reply\":\"a\"}]", std::nullopt}),
    CaseName<ReplyDto>);

// ---- CheckDto

using CheckCase = BodyCase<CheckDto>;
class CheckRecordTest : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckRecordTest, Decodes) { EXPECT_EQ(ReadCheckRecord(GetParam().body), GetParam().expected); }

// termsVersion has three outcomes to keep apart: a text, an empty text that still counts as
// present, and absent. Null and the number 20261125 both count as absent, since a number is not
// turned into text.
INSTANTIATE_TEST_SUITE_P(
    Bodies, CheckRecordTest,
    testing::Values(CheckCase{"TermsVersionAbsent", R"({"company":"ACME","warning":"w","history":true})",
                              With<CheckDto>([](auto& r) {
                                  r.company = "ACME";
                                  r.warning = "w";
                                  r.history = true;
                              })},
                    CheckCase{"TermsVersionEmptyIsNotAbsent", R"({"termsVersion":""})",
                              With<CheckDto>([](auto& r) { r.termsVersion = ""; })},
                    CheckCase{"TermsVersionSet", R"({"termsVersion":"2026-11-25"})",
                              With<CheckDto>([](auto& r) { r.termsVersion = "2026-11-25"; })},
                    CheckCase{"TermsVersionNullIsAbsent", R"({"termsVersion":null})", CheckDto{}},
                    CheckCase{"TermsVersionNumberIsAbsent", R"({"termsVersion":20261125})", CheckDto{}},
                    CheckCase{"OnlyHistory", R"({"history":true})", With<CheckDto>([](auto& r) { r.history = true; })},
                    CheckCase{"CaseDifferentKeysIgnored", R"({"Company":"X","TermsVersion":"1","History":true})",
                              CheckDto{}},
                    CheckCase{"WrongTypes", R"({"company":1,"warning":false,"history":"yes"})", CheckDto{}}),
    CaseName<CheckDto>);

// ---- MachineListDto and MachineDto

using ListCase = BodyCase<MachineListDto>;
class MachineListRecordTest : public testing::TestWithParam<ListCase> {};

TEST_P(MachineListRecordTest, Decodes) { EXPECT_EQ(ReadMachineList(GetParam().body), GetParam().expected); }

// Besides order and skipped elements, these rows set the rule for whole numbers: an id must have
// an exact int32 value. 2147483648 is one too large, 17.5 has a fraction, and 3e9 is whole but out
// of range. Such a machine stays in the list with id 0, hence seven default machines for seven bad
// ids.
INSTANTIATE_TEST_SUITE_P(
    Bodies, MachineListRecordTest,
    testing::Values(
        ListCase{"MachinesInServiceOrder",
                 R"({"machines":[{"id":9,"name":"Press 4","lastUsedUtc":"2026-01-02T03:04:05Z","items":12},)"
                 R"({"id":2,"name":"Lathe"}]})",
                 With<MachineListDto>([](auto& r) {
                     // Id 9 stays ahead of id 2, so a reader that sorted would fail. The second
                     // machine lacks two keys and gets an empty time and 0 items.
                     r.machines = {{9, "Press 4", "2026-01-02T03:04:05Z", 12}, {2, "Lathe", "", 0}};
                 })},
        ListCase{"RefusalMessageAndReason", R"({"message":"History is off","reason":"no_history"})",
                 With<MachineListDto>([](auto& r) {
                     r.message = "History is off";
                     r.reason = "no_history";
                 })},
        ListCase{"MachinesNotAnArray", R"({"machines":{"id":1}})", MachineListDto{}},
        ListCase{"NonObjectMachinesSkipped", R"({"machines":[7,{"id":1,"name":"A"},"B"]})",
                 With<MachineListDto>([](auto& r) {
                     r.machines = {{1, "A", "", 0}};
                 })},
        ListCase{"IdLimitsOfInt32", R"({"machines":[{"id":2147483647},{"id":-2147483648}]})",
                 With<MachineListDto>([](auto& r) {
                     // The literal 2147483648 is wider than int, but its negated constant fits, so
                     // the braces accept it without a narrowing error.
                     r.machines = {{2147483647, "", "", 0}, {-2147483648, "", "", 0}};
                 })},
        ListCase{"IdsThatDoNotFitDefault",
                 R"({"machines":[{"id":2147483648},{"id":-2147483649},{"id":18446744073709551615},)"
                 R"({"id":17.5},{"id":3e9},{"id":"17"},{"id":true}]})",
                 With<MachineListDto>([](auto& r) { r.machines = std::vector<MachineDto>(7); })},
        ListCase{"WholeFloatIdIsTheNumber", R"({"machines":[{"id":17.0,"items":2e1}]})",
                 With<MachineListDto>([](auto& r) {
                     // The JSON spelling does not matter as long as the value is whole: 17.0 gives
                     // 17 and 2e1 gives 20.
                     r.machines = {{17, "", "", 20}};
                 })}),
    CaseName<MachineListDto>);

// ---- MachineCreateDto

using CreateCase = BodyCase<MachineCreateDto>;
class MachineCreateRecordTest : public testing::TestWithParam<CreateCase> {};

TEST_P(MachineCreateRecordTest, Decodes) { EXPECT_EQ(ReadMachineCreate(GetParam().body), GetParam().expected); }

// The expected record is filled by position, so it depends on the field order id, name, created,
// message, reason. In WrongTypes the text "17" does not become an id, nor does 1 become a true
// flag.
INSTANTIATE_TEST_SUITE_P(
    Bodies, MachineCreateRecordTest,
    testing::Values(CreateCase{"AllFields", R"({"id":17,"name":"Press 4","created":true,"message":"m","reason":"r"})",
                               MachineCreateDto{17, "Press 4", true, "m", "r"}},
                    CreateCase{"WrongTypes", R"({"id":"17","name":17,"created":1,"message":null})", MachineCreateDto{}},
                    CreateCase{"CaseDifferentKeysIgnored", R"({"ID":17,"Name":"x"})", MachineCreateDto{}}),
    CaseName<MachineCreateDto>);

}  // namespace
}  // namespace tarvex
