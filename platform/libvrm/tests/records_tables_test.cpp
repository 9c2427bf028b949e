// Vocabulary tables, bounded texts and the inline operations of the records and commands.
#include "KLT_BatchCommand.h"
#include "KLT_ClsCommand.h"
#include "KLT_FileOpCommands.h"
#include "KLT_PeriodicJob.h"
#include "KLT_ProcessOp.h"
#include "KLT_Report.h"
#include "KLT_SearchCommand.h"
#include "KLT_SizeCommand.h"
#include "KLT_SizeConfigUser.h"
#include "VRM_Config.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// One row of the vocabulary check: a lookup, the code passed to it and the text it must return.
// std::function gives plain functions, lambdas that choose an overload and lambdas bound to a
// configuration object one common type, so a single loop can run them all.
struct NameCase
{
    const char *table;
    std::function<const char *(KLT_U32)> name;
    KLT_U32 code;
    const char *expected;
};

// Probes each table at known codes, at gaps and past its end. The fallback differs by table: most
// answer "INV", the operator, top files and key description tables answer an empty text, rule
// logic answers "OR" and the log extension "txt". A gap inside a table counts as out of table: key
// command 14 gives "INV" although 13 and 15 have names.
TEST(VocabularyTables, NamesAndOutOfTableDefaults)
{
    // The key description lambdas capture this object by reference, so it has to outlive the
    // table. InitDefConfig is not called here: the descriptions must be there without it.
    KLT_SizeConfigUser user(nullptr, nullptr);
    // GetActionTypeName exists both with a code and without arguments, so its bare name would be
    // ambiguous to std::function; the lambda picks the form with the code. The log options objects
    // are static so that they still exist when the returned text is compared after the lambda has
    // ended.
    const NameCase cases[] = {
        {"report format", VRM_Command::GetReportFormatName, 0, "HTML"},
        {"report format", VRM_Command::GetReportFormatName, 3, "MSR"},
        {"report format", VRM_Command::GetReportFormatName, 6, "PDF"},
        {"report format", VRM_Command::GetReportFormatName, 7, "INV"},
        {"report format", VRM_Command::GetReportFormatName, 9, "INV"},
        {"report format", VRM_Command::GetReportFormatName, 14, "INV"},
        {"perf mode", VRM_Command::GetPerfModeName, 0, "FULL"},
        {"perf mode", VRM_Command::GetPerfModeName, 1, "MEDIUM"},
        {"perf mode", VRM_Command::GetPerfModeName, 2, "LOW"},
        {"perf mode", VRM_Command::GetPerfModeName, 3, "INV"},
        {"key command", KLT_KeyCommand::GetCmdName, 0, "ABOUT"},
        {"key command", KLT_KeyCommand::GetCmdName, 13, "COPY"},
        {"key command", KLT_KeyCommand::GetCmdName, 14, "INV"},
        {"key command", KLT_KeyCommand::GetCmdName, 15, "RENAME"},
        {"key command", KLT_KeyCommand::GetCmdName, 22, "EXIT"},
        {"key command", KLT_KeyCommand::GetCmdName, 23, "INV"},
        {"top files", KLT_OrxGetTopFilesModeDescr, 0, ""},
        {"top files", KLT_OrxGetTopFilesModeDescr, 1, ""},
        {"top files", KLT_OrxGetTopFilesModeDescr, 2, "Files Created or Modified Today"},
        {"top files", KLT_OrxGetTopFilesModeDescr, 9, "Images, Graphics and Picture Files"},
        {"top files", KLT_OrxGetTopFilesModeDescr, 13, "Archives, Packages and Backup Files"},
        {"top files", KLT_OrxGetTopFilesModeDescr, 14, ""},
        {"cond mode", [](KLT_U32 c) { return KLT_SizeAction::GetCondModeName(c); }, 0, "EID"},
        {"cond mode", [](KLT_U32 c) { return KLT_SizeAction::GetCondModeName(c); }, 1, "EDU"},
        {"cond mode", [](KLT_U32 c) { return KLT_SizeAction::GetCondModeName(c); }, 2, "DIR"},
        {"cond mode", [](KLT_U32 c) { return KLT_SizeAction::GetCondModeName(c); }, 3, "INV"},
        {"cond type", [](KLT_U32 c) { return KLT_SizeAction::GetCondTypeName(c); }, 2, "EQ"},
        {"cond type", [](KLT_U32 c) { return KLT_SizeAction::GetCondTypeName(c); }, 3, "INV"},
        {"units", [](KLT_U32 c) { return KLT_SizeAction::GetUnitsName(c); }, 0, "FILES"},
        {"units", [](KLT_U32 c) { return KLT_SizeAction::GetUnitsName(c); }, 7, "PSPACE"},
        {"units", [](KLT_U32 c) { return KLT_SizeAction::GetUnitsName(c); }, 8, "INV"},
        {"size action", [](KLT_U32 c) { return KLT_SizeAction::GetActionTypeName(c); }, 5, "CUSTOM-CMD"},
        {"size action", [](KLT_U32 c) { return KLT_SizeAction::GetActionTypeName(c); }, 7, "REPORT-XML"},
        {"size action", [](KLT_U32 c) { return KLT_SizeAction::GetActionTypeName(c); }, 8, "REPORT-MSR"},
        {"size action", [](KLT_U32 c) { return KLT_SizeAction::GetActionTypeName(c); }, 11, "INV"},
        {"size action", [](KLT_U32 c) { return KLT_SizeAction::GetActionTypeName(c); }, 12, "REPORT-XLS"},
        {"size action", [](KLT_U32 c) { return KLT_SizeAction::GetActionTypeName(c); }, 18, "SEND-XLS"},
        {"size action", [](KLT_U32 c) { return KLT_SizeAction::GetActionTypeName(c); }, 19, "INV"},
        {"search action", [](KLT_U32 c) { return KLT_SearchAction::GetActionTypeName(c); }, 5, "REPORT-XML"},
        {"search action", [](KLT_U32 c) { return KLT_SearchAction::GetActionTypeName(c); }, 8, "COMMAND"},
        {"search action", [](KLT_U32 c) { return KLT_SearchAction::GetActionTypeName(c); }, 14, "EMAIL-JSON"},
        {"search action", [](KLT_U32 c) { return KLT_SearchAction::GetActionTypeName(c); }, 15, "INV"},
        {"operator", KLT_SearchRule::GetOpDescriptor, 0, "Equals"},
        {"operator", KLT_SearchRule::GetOpDescriptor, 9, "Not Begin With"},
        {"operator", KLT_SearchRule::GetOpDescriptor, 23, "RegEx File"},
        {"operator", KLT_SearchRule::GetOpDescriptor, 24, ""},
        {"operator short", KLT_SearchRule::GetOpDescriptorEx, 9, "NB"},
        {"operator short", KLT_SearchRule::GetOpDescriptorEx, 13, "NS"},
        {"operator short", KLT_SearchRule::GetOpDescriptorEx, 22, "NOTEMPTY"},
        {"operator short", KLT_SearchRule::GetOpDescriptorEx, 24, ""},
        {"rule logic", [](KLT_U32 c) { return KLT_SearchRuleList::GetRuleLogicDescr(c); }, 0, "OR"},
        {"rule logic", [](KLT_U32 c) { return KLT_SearchRuleList::GetRuleLogicDescr(c); }, 4, "NOT"},
        {"rule logic", [](KLT_U32 c) { return KLT_SearchRuleList::GetRuleLogicDescr(c); }, 5, "OR"},
        {"process mode", [](KLT_U32 c) { return KLT_ClsCommand::GetProcessModeName(c); }, 4, "MOVE-AND-LINK"},
        {"process mode", [](KLT_U32 c) { return KLT_ClsCommand::GetProcessModeName(c); }, 5, "EXECUTE"},
        {"process mode", [](KLT_U32 c) { return KLT_ClsCommand::GetProcessModeName(c); }, 10, "INV"},
        {"key description", [&](KLT_U32 c) { return user.GetKeyDescription(c); }, 0, ""},
        {"key description", [&](KLT_U32 c) { return user.GetKeyDescription(c); }, 7, ""},
        {"key description", [&](KLT_U32 c) { return user.GetKeyDescription(c); }, 22, "Exit Orvandi"},
        {"key description", [&](KLT_U32 c) { return user.GetKeyDescription(c); }, 23, "Schedule Periodic Analysis Jobs"},
        {"key description", [&](KLT_U32 c) { return user.GetKeyDescription(c); }, 24, ""},
        {"log extension", [](KLT_U32 c) { static KLT_LogOptions o; o.SetFormat(c); return o.GetFileExtension(); }, 1, "txt"},
        {"log extension", [](KLT_U32 c) { static KLT_LogOptions o; o.SetFormat(c); return o.GetFileExtension(); }, 3, "txt"},
        {"log extension", [](KLT_U32 c) { static KLT_LogOptions o; o.SetFormat(c); return o.GetFileExtension(); }, 5, "xml"},
        {"log extension", [](KLT_U32 c) { static KLT_LogOptions o; o.SetFormat(c); return o.GetFileExtension(); }, 9, "txt"},
    };
    for (const NameCase &c : cases) {
        const char *name = c.name(c.code);
        // A code outside the table must still give a text, never a null pointer; the first null
        // ends the test.
        ASSERT_NE(name, nullptr) << c.table << " " << c.code;
        EXPECT_STREQ(name, c.expected) << c.table << " " << c.code;
    }
    // Exactly these codes count as negated. Operator 22 does not, although its short name is
    // "NOTEMPTY", so the answer cannot be derived from the name.
    const KLT_U32 negated[] = {6, 7, 9, 11, 13};
    // The operator names end at 23, so codes 24 to 29 check that values beyond the table are
    // reported as not negated.
    for (KLT_U32 op = 0; op < 30; ++op) {
        bool expected = std::find(std::begin(negated), std::end(negated), op) != std::end(negated);
        EXPECT_EQ(KLT_SearchRule::IsNotOperator(op), expected ? 1 : 0) << op;
    }
    // Each action record is read with its own table.
    KLT_SizeAction size_action;
    KLT_SearchAction search_action;
    // The same number means different things to the two records: 8 is "REPORT-MSR" for a size
    // action and "COMMAND" for a search action. A type code must therefore not be carried from one
    // kind of action to the other.
    size_action.SetActionType(8);
    search_action.SetActionType(8);
    EXPECT_STREQ(size_action.GetActionTypeName(), "REPORT-MSR");
    EXPECT_STREQ(search_action.GetActionTypeName(), "COMMAND");
}

// Sets three modes in turn on the same object of each kind, through the base class pointer, and
// reads back the two delays derived from the mode.
TEST(Commands, PerformanceModeSetsTheDelaysOfEachKind)
{
    struct Case
    {
        const char *kind;
        VRM_Command *command;
        // The file delay in mode 1 is the one value that depends on the kind: 1 for size and cls,
        // 5 for search, copy and delete. The block delay in mode 1 and both delays in mode 2 are
        // the same for all five.
        KLT_U32 medium_file;
    };
    KLT_SizeCommand size(nullptr);
    KLT_ClsCommand cls(nullptr);
    KLT_SearchCommand search(nullptr);
    KLT_CopyCommand copy(nullptr);
    KLT_DelCommand del(nullptr);
    const Case cases[] = {{"size", &size, 1}, {"cls", &cls, 1}, {"search", &search, 5}, {"copy", &copy, 5}, {"delete", &del, 5}};
    for (const Case &c : cases) {
        c.command->SetPerfMode(1);
        EXPECT_EQ(c.command->GetFileDelay(), c.medium_file) << c.kind;
        EXPECT_EQ(c.command->GetBlockDelay(), 1u) << c.kind;
        c.command->SetPerfMode(2);
        EXPECT_EQ(c.command->GetFileDelay(), 50u) << c.kind;
        EXPECT_EQ(c.command->GetBlockDelay(), 20u) << c.kind;
        // Mode 7 has no name in the mode table, yet it is stored as given. It follows mode 2 on
        // purpose: the delays must drop from 50 and 20 to 0, which shows that an unknown mode
        // resets them instead of leaving the previous values in force.
        c.command->SetPerfMode(7);
        EXPECT_EQ(c.command->GetPerfMode(), 7u) << c.kind;
        EXPECT_EQ(c.command->GetFileDelay(), 0u) << c.kind;
        EXPECT_EQ(c.command->GetBlockDelay(), 0u) << c.kind;
    }
}

// Setters take text of any length and cut it to the size of their field without reporting an
// error, so a caller that needs the whole text has to compare it afterwards.
TEST(Records, TextSettersCutOnACharacterBoundary)
{
    KLT_SizeCommand command(nullptr);
    // A title keeps at most 259 bytes, so 41 of these 300 are dropped.
    command.SetReportTitle(std::string(300, 'a').c_str());
    EXPECT_EQ(std::string(command.GetReportTitle()), std::string(259, 'a'));
    // 258 ASCII bytes then a two-byte character: the character does not fit and is dropped.
    command.SetReportTitle((std::string(258, 'b') + "\xC3\xA9").c_str());
    // 258 bytes plus 2 make 260, one more than fits. Cutting by bytes alone would keep 0xC3
    // without its second byte and leave invalid UTF-8, so the result is 258 bytes long rather than
    // 259.
    EXPECT_EQ(std::string(command.GetReportTitle()), std::string(258, 'b'));
    // Null empties the field; it does not leave the earlier title in place.
    command.SetReportTitle(nullptr);
    EXPECT_STREQ(command.GetReportTitle(), "");
    KLT_SearchRuleList rules;
    rules.SetRuleName(std::string(100, 'r').c_str());
    EXPECT_EQ(std::strlen(rules.GetRuleName()), 63u);
    KLT_ProcessOp op;
    // The setter limits the length but does not check the form: of these 16 characters the first
    // 11 stay, including the stray dash after the ten of the date.
    op.SetDate("2026-12-14-extra");
    EXPECT_STREQ(op.GetDate(), "2026-12-14-");
}

// Follows input lists from a size command into a search command, then checks what makes a search
// ready to start and how the option bits of the copy command share one word.
TEST(Commands, InputsCountsFlagsAndLookups)
{
    KLT_SizeCommand size(nullptr);
    // AddInputDir does not look for an equal path, unlike AddInputs further down. The directory is
    // stored without an id, with value 0 as its kind and the path as its name.
    EXPECT_TRUE(size.AddInputDir("/data"));
    EXPECT_TRUE(size.AddInputDir("/data"));
    ASSERT_EQ(size.GetInputs()->Count(), 2u) << "two equal paths give two items";
    EXPECT_EQ(size.GetInputs()->GetTail()->GetId(), KLT_NO_ID);
    EXPECT_EQ(size.GetInputs()->GetTail()->GetValue(), 0u);
    EXPECT_STREQ(size.GetInputs()->GetTail()->GetName(), "/data");
    // An input matches only when both kind and path agree. The same path with kind 1 is a
    // different input, and the path is compared with regard to case.
    EXPECT_TRUE(VRM_Command::IsInputExists(size.GetInputs(), 0, "/data"));
    EXPECT_FALSE(VRM_Command::IsInputExists(size.GetInputs(), 1, "/data"));
    EXPECT_FALSE(VRM_Command::IsInputExists(size.GetInputs(), 0, "/DATA"));

    KLT_SearchCommand search(nullptr);
    search.AddInput(1, "/data/file");
    // The first list is the source and the second the target. The target starts with one file; the
    // first "/data" is new and the second is then already there, which gives two.
    ASSERT_TRUE(VRM_Command::AddInputs(size.GetInputs(), search.GetInputs()));
    EXPECT_EQ(search.GetInputs()->Count(), 2u) << "one new input, the repeated one is skipped";
    // Appending the two source items to the two already in the target would give four, so the
    // count of two rules out a plain append.
    ASSERT_TRUE(VRM_Command::CopyInputs(size.GetInputs(), search.GetInputs()));
    EXPECT_EQ(search.GetInputs()->Count(), 2u);
    EXPECT_FALSE(search.IsReadyForStart()) << "inputs but no rules";
    KLT_SearchRuleList *nested = nullptr;
    // The nested list holds no rules of its own, but it already counts as a rule and is enough to
    // make the command ready while there are inputs.
    ASSERT_TRUE(search.GetSearchRules()->AddRuleList(&nested));
    EXPECT_TRUE(search.IsReadyForStart());
    search.GetInputs()->Clear();
    EXPECT_FALSE(search.IsReadyForStart()) << "rules but no inputs";
    // The getters return the masked bit, not 0 or 1. The word here is 0xA, so two of them give 0x2
    // and 0x8; callers must test for non-zero instead of comparing with 1.
    search.SetSearchFlags(0x2 | 0x8);
    EXPECT_EQ(search.GetShowUserNames(), 0x2u);
    EXPECT_EQ(search.GetShowMatchingRule(), 0u);
    EXPECT_EQ(search.GetShowMatchingData(), 0x8u);

    KLT_CopyCommand copy(nullptr);
    // Kind 0 is counted as a directory, while kinds 1 and 2 both fall under files, so these four
    // items give two of each.
    const KLT_U32 kinds[] = {0, 1, 0, 2};
    for (KLT_U32 kind : kinds)
        copy.GetInputs()->AddItemToTail(kind, "/x");
    // Starting at 99 shows that both outputs are really written. The delete command below, with no
    // inputs, must likewise overwrite the twos with zeros.
    KLT_U32 dirs = 99, files = 99;
    ASSERT_TRUE(copy.GetInputCounts(&dirs, &files));
    EXPECT_EQ(dirs, 2u);
    EXPECT_EQ(files, 2u);
    KLT_DelCommand del(nullptr);
    ASSERT_TRUE(del.GetInputCounts(&dirs, &files));
    EXPECT_EQ(dirs + files, 0u);

    // Whether administrator rights are needed follows from certain bits of the word alone: 0x2
    // needs them and so does 0x28, which is 0x20 and 0x8 together, while 0x40, 0x80 and 0x400 do
    // not.
    struct FlagCase
    {
        KLT_U32 word;
        int admin;
    } flag_cases[] = {{0x40, 0}, {0x28, 1}, {0x2, 1}, {0x400 | 0x80, 0}};
    for (const FlagCase &c : flag_cases) {
        copy.SetCopyMetaData(c.word);
        EXPECT_EQ(copy.AreAdminPrivilegesRequired(), c.admin) << c.word;
    }
    KLT_ClsCommand cls(nullptr);
    // The cls command has no word of its own in this check: the answer comes from the copy command
    // it contains.
    cls.GetCopyCommand()->SetCopyMetaData(0x2);
    EXPECT_EQ(cls.AreAdminPrivilegesRequired(), 1);
    copy.SetCopyMetaData(0x401);
    // Verification is bit 0x80 of the same word. Setting it turns 0x401 into 0x481, and clearing
    // it must bring back exactly 0x401, with the neighbouring options untouched.
    copy.SetVerify(1);
    EXPECT_EQ(copy.GetVerify(), 0x80u);
    copy.SetVerify(0);
    EXPECT_EQ(copy.GetCopyMetaData(), 0x401u);
    // Adds bits to the word instead of replacing it: 0x401 becomes 0x441, so the 0x400 option
    // still reads as set afterwards.
    copy.AddMetaDataFlags(0x40);
    EXPECT_EQ(copy.GetShowProgress(), 0x40u);
    EXPECT_EQ(copy.IsCompressedCopy(), 0x400u);
}

// Walks one list through adding, finding, copying, renaming and deleting. Later steps depend on
// the names and shortcuts left by earlier ones, so the order matters.
TEST(Commands, CommandListLookupsAndMaintenance)
{
    KLT_SizeCommandList list;
    KLT_U32 a = 0, b = 0;
    ASSERT_TRUE(list.AddCommand("Alpha", &a));
    ASSERT_TRUE(list.AddCommand("Beta", &b));
    EXPECT_FALSE(list.AddCommand("Alpha", nullptr)) << "names are unique";
    EXPECT_FALSE(list.AddCommand("", nullptr));
    KLT_SizeCommand *found = nullptr;
    ASSERT_TRUE(list.GetCommand(b, &found));
    EXPECT_STREQ(found->GetName(), "Beta");
    EXPECT_EQ(found->GetId(), b);
    // The cast selects the overload that looks up by name. A null name is simply not found.
    EXPECT_FALSE(list.GetCommand(static_cast<const char *>(nullptr), &found));
    EXPECT_FALSE(list.IsCommandExists("alpha"));

    // Shortcuts, not names, find commands by key; the one nearer the head wins.
    KLT_SizeCommand named_key(nullptr);
    // This command has "F5" as its name and no shortcut, so a key lookup that also searched the
    // names would wrongly find it.
    named_key.SetName("F5");
    ASSERT_TRUE(list.AddCommand(&named_key, nullptr));
    EXPECT_FALSE(list.GetCommandByKey("F5", &found));
    // GetCommand hands out a pointer to the record in the list, so setting the shortcut through it
    // changes what GetCommandByKey sees.
    list.GetCommand("Alpha", &found);
    found->SetShortcut("Ctrl+1");
    list.GetCommand("Beta", &found);
    found->SetShortcut("Ctrl+1");
    ASSERT_TRUE(list.GetCommandByKey("Ctrl+1", &found));
    EXPECT_STREQ(found->GetName(), "Alpha");
    EXPECT_FALSE(list.GetCommandByKey("ctrl+1", &found));

    // The status serves as a change marker: a holder of an old value can tell that the list has
    // changed by comparing. Only inequality is checked, not a particular step.
    KLT_U32 status = list.GetCommandsStatus();
    ASSERT_TRUE(list.CopyCommand("Alpha", "Gamma"));
    EXPECT_NE(list.GetCommandsStatus(), status);
    KLT_SizeCommand *gamma = nullptr;
    ASSERT_TRUE(list.GetCommand("Gamma", &gamma));
    // A shortcut carried over to the copy would leave two commands on one key, with the copy
    // hidden behind the original.
    EXPECT_STREQ(gamma->GetShortcut(), "") << "a copy takes no shortcut";
    EXPECT_NE(gamma->GetId(), a);
    // A rename to a name already in use is refused and leaves "Gamma" as it was, which the next
    // rename relies on.
    EXPECT_FALSE(list.RenameCommand("Gamma", "Beta"));
    ASSERT_TRUE(list.RenameCommand("Gamma", "Delta"));
    // The rename works on the record itself: the pointer taken earlier stays valid and shows the
    // new name, while lookups by the old name fail.
    EXPECT_STREQ(gamma->GetName(), "Delta");
    EXPECT_TRUE(list.IsCommandExists("Delta"));
    EXPECT_FALSE(list.IsCommandExists("Gamma"));
    // After this call gamma no longer points to a record of the list, so the checks that follow go
    // by name.
    ASSERT_TRUE(list.DeleteCommand(gamma->GetId()));
    EXPECT_FALSE(list.IsCommandExists("Delta"));
    EXPECT_FALSE(list.DeleteCommand(12345));
}

// The status of a batch is derived from three counters when UpdateProcessStatus is called; the
// setters alone do not show the new status here.
TEST(Batch, ProcessStatusCompletionAndLookups)
{
    struct Case
    {
        // The status changes only when every submitted task is completed and there is at least
        // one. Then no errors give 1, some errors 22 and errors in all tasks 0. With 3 of 4
        // completed, with 5 errors for 4 tasks or with no tasks, it stays as it was.
        KLT_U32 submitted, completed, errors, expected;
    } cases[] = {{4, 3, 0, 10}, {4, 4, 0, 1}, {4, 4, 1, 22}, {4, 4, 4, 0}, {4, 4, 5, 10}, {0, 0, 0, 10}};
    for (const Case &c : cases) {
        KLT_BatchCommand batch;
        // Sets a known starting value, so that an expected 10 means the update left the status
        // alone.
        batch.SetProcessStatus(10);
        batch.SetSubmittedTasks(c.submitted);
        batch.SetCompletedTasks(c.completed);
        batch.SetErrorTasks(c.errors);
        batch.UpdateProcessStatus();
        EXPECT_EQ(batch.GetProcessStatus(), c.expected) << c.submitted << "/" << c.completed << "/" << c.errors;
    }
    // Besides the three results of a finished batch, 0, 1 and 22, a task also counts as completed
    // with 17 and 24. Failure is included: completed means that no more work follows, not that it
    // succeeded.
    const KLT_U32 done[] = {0, 1, 17, 22, 24};
    for (KLT_U32 status = 0; status < 30; ++status) {
        KLT_BatchTask task;
        task.SetProcessStatus(status);
        bool expected = std::find(std::begin(done), std::end(done), status) != std::end(done);
        EXPECT_EQ(task.IsCompleted(), expected ? 1 : 0) << status;
    }
    KLT_BatchCommand batch;
    KLT_BatchHost host;
    host.SetHostName("nas1");
    KLT_U32 id = 0;
    ASSERT_TRUE(batch.AddHost(host, &id));
    // A second host of the same name is refused. Names differing in case are different hosts, as
    // the lookup of "NAS1" shows.
    EXPECT_FALSE(batch.AddHost(host, nullptr));
    KLT_BatchHost *found = nullptr;
    EXPECT_TRUE(batch.GetHost(id, &found));
    EXPECT_TRUE(batch.IsHostExists("nas1"));
    EXPECT_FALSE(batch.IsHostExists("NAS1"));
    EXPECT_FALSE(batch.GetHost(static_cast<const char *>(nullptr), &found));
    // One submitted and one completed task without errors satisfy the rule for status 1, so the
    // Add calls feed the same counters as the setters above.
    batch.AddSubmittedTask();
    batch.AddCompletedTask();
    batch.UpdateProcessStatus();
    EXPECT_EQ(batch.GetProcessStatus(), 1u);
}

// Covers counting by trigger, removal by id and the text built from the fields of a size action.
TEST(Actions, TriggeredCountAndListMaintenance)
{
    KLT_SearchActionList list;
    struct Spec
    {
        int enabled;
        KLT_U32 trigger;
    } specs[] = {{1, 10}, {1, 11}, {0, 1}};
    for (const Spec &s : specs) {
        // The list creates the record and returns a pointer to it; the caller fills it in
        // afterwards, in place.
        KLT_SearchAction *action = nullptr;
        ASSERT_TRUE(list.AddAction(&action));
        action->SetEnable(s.enabled);
        action->SetActionTrigger(s.trigger);
    }
    // Only the first action has trigger 10. Neither the neighbouring trigger 11 nor the disabled
    // action adds to the count.
    EXPECT_EQ(list.GetTriggeredActionCount(10), 1u);
    EXPECT_EQ(KLT_SearchActionList().GetTriggeredActionCount(10), 0u);

    KLT_SizeActionList actions;
    KLT_SizeAction *first = nullptr, *second = nullptr;
    ASSERT_TRUE(actions.AddAction(&first));
    ASSERT_TRUE(actions.AddAction(&second));
    EXPECT_NE(first->GetActionId(), second->GetActionId());
    KLT_SizeAction *found = nullptr;
    EXPECT_TRUE(actions.GetAction(second->GetActionId(), &found));
    EXPECT_EQ(found, second);
    // The id is saved first, because the record behind first is gone once DeleteAction returns.
    KLT_U32 gone = first->GetActionId();
    EXPECT_TRUE(actions.DeleteAction(gone));
    // Cleared so that the check after the failed lookup can show that no stale pointer is handed
    // out.
    found = nullptr;
    EXPECT_FALSE(actions.GetAction(gone, &found));
    EXPECT_EQ(found, nullptr);

    char text[64];
    second->SetCondType(0);
    second->SetCondValue(10);
    second->SetCondUnits(2);
    second->SetActionType(2);
    second->SetActionValue("/reports/big.html");
    // The text joins the names from the vocabulary tables with the values: mode 0 is "EID", units
    // 2 "GBYTES" and action 2 "REPORT-HTML". The result has 47 characters, so it fits the buffer
    // with its terminator.
    ASSERT_TRUE(second->BuildDescription(text, sizeof text));
    EXPECT_STREQ(text, "EID GT 10 GBYTES: REPORT-HTML /reports/big.html");
}

// Quotes and backslashes only decide where words begin and end, and are removed. Semicolons,
// dollar signs, backquotes and redirections have no special meaning and stay in the words as
// ordinary characters, and a pair of empty quotes still yields an empty argument.
TEST(Actions, CommandLinesSplitWithoutAShell)
{
    struct Case
    {
        const char *line;
        std::vector<std::string> args;
    } cases[] = {
        {"notify-send 'Disk full' now", {"notify-send", "Disk full", "now"}},
        {"/usr/bin/prog \"a b\" c\\ d", {"/usr/bin/prog", "a b", "c d"}},
        {"rm -rf /; echo $(id) `id` > /tmp/x", {"rm", "-rf", "/;", "echo", "$(id)", "`id`", ">", "/tmp/x"}},
        {"  spaced\targs  ", {"spaced", "args"}},
        {"empty '' arg", {"empty", "", "arg"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args;
        ASSERT_TRUE(VRM_SplitCommandLine(c.line, &args)) << c.line;
        EXPECT_EQ(args, c.args) << c.line;
    }
    std::vector<std::string> args;
    // An open quote makes the whole line fail instead of ending the word at the end of the line. A
    // line of blanks fails too, since it holds no word that could name a program.
    EXPECT_FALSE(VRM_SplitCommandLine("prog 'unterminated", &args));
    EXPECT_FALSE(VRM_SplitCommandLine("   ", &args));
}

// Builds a list with a nested list inside, then checks ids, parents, copying and the named lists
// of a set.
TEST(Rules, RuleListsSetsAndDeepCopies)
{
    KLT_SearchRuleFactory factory(nullptr, 1);
    KLT_SearchRuleList list;
    KLT_SearchRule *rule = nullptr;
    ASSERT_TRUE(list.AddRule(&factory, KLT_RULE_TYPE_LIST, &rule, KLT_NO_ID, KLT_NO_ID));
    EXPECT_EQ(rule->GetParent(), &list);
    EXPECT_FALSE(list.AddRule(&factory, 9999, &rule, KLT_NO_ID, KLT_NO_ID)) << "no kind makes type 9999";
    KLT_SearchRuleList *nested = nullptr;
    ASSERT_TRUE(list.AddRuleList(&nested));
    KLT_SearchRule *inner = nullptr;
    ASSERT_TRUE(nested->AddRule(&factory, KLT_RULE_TYPE_LIST, &inner, 7, KLT_NO_ID));
    // Counts direct members only: the first rule and the nested list make two, and the rule inside
    // the nested list is not included.
    EXPECT_EQ(list.GetRuleCount(), 2u);
    char id[64];
    KLT_U32 depth = 0;
    // The full id joins the ids from the outermost nested list down to the rule with dots, and
    // depth is the number of parts. If the nested list had id 5, the text would be "5.7".
    // GetRuleById takes the same text back to the same rule.
    ASSERT_TRUE(inner->BuildFullId(id, sizeof id, &depth));
    EXPECT_STREQ(id, (std::to_string(nested->GetRuleId()) + ".7").c_str());
    EXPECT_EQ(depth, 2u);
    KLT_SearchRule *by_id = nullptr;
    ASSERT_TRUE(list.GetRuleById(id, 0, &by_id));
    EXPECT_EQ(by_id, inner);

    // A copy owns copies of the rules: destroying the source leaves it intact.
    auto *source = new KLT_SearchRuleList(list);
    KLT_SearchRuleList copy(*source);
    delete source;
    ASSERT_EQ(copy.GetRuleCount(), 2u);
    KLT_SearchRule *copied = nullptr;
    // Copies keep their rule ids, so the id of the original finds its counterpart. The parent must
    // be the new list; a parent taken over from the source would point to a deleted object.
    ASSERT_TRUE(copy.GetRule(nested->GetRuleId(), &copied));
    EXPECT_NE(copied, nested);
    EXPECT_EQ(copied->GetParent(), &copy);

    KLT_SearchRuleSet set;
    EXPECT_FALSE(set.IsRuleListExists(nullptr));
    ASSERT_TRUE(set.AddRuleList("Videos", &factory, rule));
    // Using a name again adds the rule to the existing list instead of creating a second one,
    // hence one list with two rules.
    ASSERT_TRUE(set.AddRuleList("Videos", &factory, rule));
    EXPECT_EQ(set.Count(), 1u);
    KLT_SearchRuleList *videos = nullptr;
    ASSERT_TRUE(set.GetRuleList("Videos", &videos));
    EXPECT_EQ(videos->GetRuleCount(), 2u);
    EXPECT_FALSE(set.IsRuleListExists("videos"));
    EXPECT_FALSE(set.AddRuleList("", &factory, rule));
}

// Adding and deleting describe a wanted state rather than an event: both report success when
// nothing has to change.
TEST(PeriodicJob, ScheduledCommands)
{
    KLT_PeriodicJob job;
    EXPECT_EQ(job.AddCommand(7), 1);
    // A repeated id returns 1 as well, but the command is held once, so a single DeleteCommand
    // removes it completely.
    EXPECT_EQ(job.AddCommand(7), 1);
    EXPECT_EQ(job.GetScheduledCommands()->Count(), 1u);
    EXPECT_EQ(job.IsCommandScheduled(7), 1);
    EXPECT_EQ(job.IsCommandScheduled(8), 0);
    EXPECT_EQ(job.DeleteCommand(7), 1);
    EXPECT_EQ(job.GetScheduledCommands()->Count(), 0u);
    // Removing the only item has to reset both ends of the linked list; an end left behind would
    // point to a freed item.
    EXPECT_EQ(job.GetScheduledCommands()->GetHead(), nullptr);
    EXPECT_EQ(job.GetScheduledCommands()->GetTail(), nullptr);
    EXPECT_EQ(job.DeleteCommand(9), 1);
    job.AddCommand(1);
    job.AddCommand(2);
    // Moves the counter well away from its start, so that the check after DeleteAllCommands proves
    // that numbering begins again and not merely that the list is empty.
    job.GetScheduledCommands()->SetNextItemId(40);
    EXPECT_EQ(job.DeleteAllCommands(), 1);
    EXPECT_EQ(job.GetScheduledCommands()->GetNextItemId(), job.GetScheduledCommands()->GetFirstItemId());

    KLT_PeriodicJobs jobs;
    KLT_PeriodicJob named;
    named.SetJobName("Nightly");
    KLT_U32 id = 0;
    ASSERT_TRUE(jobs.AddJob(named, &id));
    // Job names are unique within the list, and the lookups below treat "nightly" as a different
    // name.
    EXPECT_FALSE(jobs.AddJob(named, nullptr));
    KLT_PeriodicJob *found = nullptr;
    EXPECT_TRUE(jobs.GetJob(id, &found));
    EXPECT_EQ(found->GetJobId(), id);
    EXPECT_TRUE(jobs.IsJobExists("Nightly"));
    EXPECT_FALSE(jobs.IsJobExists("nightly"));
    EXPECT_FALSE(jobs.GetJob(static_cast<const char *>(nullptr), &found));
}

// Builds a monitor with one action, uses it, then stores it in a list and checks that the stored
// one is independent but carries the same state.
TEST(SpaceMon, ActionsAndMonitorLookups)
{
    KLT_SpaceMon mon;
    mon.SetPath("/srv");
    KLT_SpaceMonAction action;
    action.SetCommandName("/usr/local/bin/cleanup --quiet");
    KLT_U32 id = 0;
    ASSERT_TRUE(mon.AddAction(action, &id));
    EXPECT_EQ(mon.GetActionCount(), 1u);
    KLT_SpaceMonAction *found = nullptr;
    ASSERT_TRUE(mon.GetAction(id, &found));
    // The pointer leads to the action inside the monitor, so the two triggers are part of what is
    // copied when the monitor is added to the list below.
    found->AddTrigger();
    found->AddTrigger();
    EXPECT_EQ(found->GetTriggerCount(), 2u);
    mon.AddError();
    EXPECT_EQ(mon.GetErrorCount(), 1u);

    KLT_SpaceMonList list;
    ASSERT_TRUE(list.IsValid());
    KLT_U32 mon_id = 0;
    ASSERT_TRUE(list.AddMonitor(mon, nullptr, &mon_id));
    KLT_SpaceMon *stored = nullptr;
    ASSERT_TRUE(list.GetMonitor("/srv", &stored));
    EXPECT_EQ(stored->GetMonitorId(), mon_id);
    // The stored monitor has its own actions.
    KLT_SpaceMonAction *own = nullptr;
    ASSERT_TRUE(stored->GetAction(id, &own));
    EXPECT_NE(own, found);
    // The count reached before the copy goes with it; it does not start again at zero.
    EXPECT_EQ(own->GetTriggerCount(), 2u);
    EXPECT_FALSE(list.IsMonitorExists("/SRV"));
    list.UpdateMonitorsStatus();
    // Reads 1 after a single update of a fresh list, although a monitor was added before it.
    EXPECT_EQ(list.GetMonitorsStatus(), 1u);
    ASSERT_NE(list.GetReady(), nullptr);
}

// The text is masked when it is set, so the original wording cannot be read back from the object
// later.
TEST(ProcessOp, NamesMaskedAndCopiedApart)
{
    KLT_ProcessOp op;
    op.SetName("Secret pass 42.txt", 1);
    // Each letter becomes an X, while digits, blanks and punctuation stay, so the length and shape
    // of the name remain visible.
    EXPECT_STREQ(op.GetName(), "XXXXXX XXXX 42.XXX");
    op.SetName("Plain Name", 0);
    EXPECT_STREQ(op.GetName(), "Plain Name");
    // The argument points into the object's own text. The setter has to finish reading it before
    // it releases or overwrites the old text.
    op.SetName(op.GetName(), 1);
    EXPECT_STREQ(op.GetName(), "XXXXX XXXX") << "the own text may be passed";
    op.SetName("", 0);
    EXPECT_STREQ(op.GetName(), "");
    op.SetName(nullptr, 0);
    EXPECT_STREQ(op.GetName(), "");
    op.SetName("name", 0);
    op.SetDescription("description");
    KLT_ProcessOp copy(op);
    // Changing the source after the copy shows that the copy has text of its own; the assignment
    // further down must likewise replace the copy's old text.
    op.SetName("changed", 0);
    EXPECT_STREQ(copy.GetName(), "name");
    EXPECT_STREQ(copy.GetDescription(), "description");
    copy = op;
    EXPECT_STREQ(copy.GetName(), "changed");
}

// Goes through one user configuration from its defaults on: options, tags, shortcuts, the default
// profile and the totals.
TEST(UserConfig, AdvancedOptionsExifTagsAndShortcuts)
{
    KLT_SizeConfigUser user(nullptr, nullptr);
    ASSERT_TRUE(user.InitDefConfig(nullptr));
    EXPECT_EQ(user.GetAdvancedOption("Show Confirmation Dialog on Close"), 1);
    EXPECT_EQ(user.GetAdvancedOption("Enable Windows Shell Extension"), 0);
    EXPECT_EQ(user.GetAdvancedOption(nullptr), 0);
    EXPECT_EQ(user.GetAdvancedOption(""), 0);
    // Setting an unknown option fails and must not create a field for it, so a misspelt name
    // cannot enter the configuration.
    EXPECT_EQ(user.SetAdvancedOption("No Such Option", 1), 0);
    EXPECT_FALSE(user.GetAdvancedOptions()->IsFieldExists("No Such Option"));
    KLT_Field *field = nullptr;
    user.GetAdvancedOptions()->GetFieldByName("Save Last GUI Layout", &field);
    ASSERT_NE(field, nullptr);
    // Writes the raw text past the setter, as a stored configuration might hold it. Reading turns
    // a number other than zero into 1, so "7" reads as 1 and the toggle then stores "0".
    field->SetValue("7");
    EXPECT_EQ(user.GetAdvancedOption("Save Last GUI Layout"), 1);
    // The returned 1 means that the option was found and changed; it is not the new value, which
    // is 0 here.
    EXPECT_EQ(user.ToggleAdvancedOption("Save Last GUI Layout"), 1);
    EXPECT_STREQ(field->GetValue(), "0");
    EXPECT_EQ(user.ToggleAdvancedOption("Save Last GUI Layout"), 1);
    EXPECT_STREQ(field->GetValue(), "1");
    field->SetValue("2");
    EXPECT_EQ(user.GetAdvancedOption("Save Last GUI Layout"), 1);
    EXPECT_EQ(user.SetAdvancedOption("Save Last GUI Layout", 0), 1);
    EXPECT_EQ(user.GetAdvancedOption("Save Last GUI Layout"), 0);

    KLT_U32 count = 0;
    // With no buffer and size 0 the call only reports how many defaults there are.
    ASSERT_TRUE(user.GetDefaultAdvancedOptions(VRM_PRODUCT_ORVANDI, nullptr, 0, &count));
    EXPECT_EQ(user.GetAdvancedOptions()->GetFieldCount(), count) << "every option has its default";

    EXPECT_STREQ(user.GetExifTagDescription(271), "Camera Make");
    EXPECT_STREQ(user.GetExifTagDescription(1), "Unknown");
    user.GetExifTags()->Clear();
    // Two fields share id 5, and the description lookup must return the one added first. The cast
    // selects the numeric overload of AddField.
    user.GetExifTags()->AddField("First", static_cast<KLT_U32>(5), 0);
    user.GetExifTags()->AddField("Second", static_cast<KLT_U32>(5), 0);
    EXPECT_STREQ(user.GetExifTagDescription(5), "First");

    // The argument is a command code, not a key: command 1 has a shortcut by default and command 9
    // has none.
    EXPECT_EQ(user.IsKeyboardShortcutExists(1), 1);
    EXPECT_EQ(user.IsKeyboardShortcutExists(9), 0);
    EXPECT_FALSE(user.AddKeyboardShortcut("F5", 2)) << "one command per key";
    EXPECT_EQ(user.ValidateShortcuts(KLT_NO_ID, 0), 1);
    user.AddKeyboardShortcut("F11", 14); // no command has id 14
    // With 0 as second argument the call only reports the bad entry. With 1 it removes the entry
    // and reports success, so the next plain check passes.
    EXPECT_EQ(user.ValidateShortcuts(KLT_NO_ID, 0), 0);
    EXPECT_EQ(user.ValidateShortcuts(KLT_NO_ID, 1), 1);
    EXPECT_EQ(user.ValidateShortcuts(KLT_NO_ID, 0), 1);
    EXPECT_EQ(user.IsKeyboardShortcutExists(14), 0);

    // The default profile and its look-ups through the configuration.
    EXPECT_EQ(user.GetCommandCount(), 1u);
    KLT_SizeCommand *profile = nullptr;
    ASSERT_TRUE(user.GetCommand("Default Profile", &profile));
    EXPECT_EQ(profile->GetId(), user.GetCurrentCommandId());
    profile->SetShortcut("Ctrl+D");
    VRM_Command *by_key = nullptr;
    // The lookup by key returns a base class pointer, but it leads to the very profile held by the
    // configuration, not to a copy.
    EXPECT_TRUE(user.GetCommandByKey("Ctrl+D", &by_key));
    EXPECT_EQ(by_key, profile);

    user.SetTotalFiles(0xFFFFFFF0u);
    // The true sum, 0x100000010, needs 33 bits and would wrap to 0x10. The 64-bit total below
    // would likewise wrap to 3.
    user.AddTotalFiles(0x20);
    EXPECT_EQ(user.GetTotalFiles(), 0xFFFFFFFFu) << "totals stop at the top";
    user.SetTotalSpace(~0ull - 1);
    user.AddTotalSpace(5);
    EXPECT_EQ(user.GetTotalSpace(), ~0ull);
    user.SetTotalFiles(1);
    user.AddTotalFiles(2);
    user.AddTotalTasks();
    EXPECT_EQ(user.GetTotalFiles(), 3u);

    // For this configuration the defaults are an accepted call that adds nothing: it returns 1 but
    // leaves no options. Key code 22, which has a text in the user configuration, has none here.
    VRM_MgmConfigUser mgm(nullptr, nullptr);
    EXPECT_EQ(mgm.GetCommandCount(), 0u);
    EXPECT_EQ(mgm.InitDefConfig(nullptr), 1);
    EXPECT_EQ(mgm.GetAdvancedOptions()->GetFieldCount(), 0u) << "nothing changed";
    EXPECT_STREQ(mgm.GetKeyDescription(22), "");
}

} // namespace
