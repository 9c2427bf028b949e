// Every record family through Serialize, the configuration-file codec and Deserialize, field
// for field; malformed objects are refused without change.
#include "KLT_BatchCommand.h"
#include "KLT_ClsCommand.h"
#include "KLT_PeriodicJob.h"
#include "KLT_SearchCommand.h"
#include "KLT_SizeCommand.h"
#include "KLT_SpaceMon.h"
#include "VRM_Config.h"
#include "record_testkit.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using testkit::Fields;
using testkit::Fill;

// Through the file codec and back, as a saved configuration would be.
std::unique_ptr<KLT_ConfigObj> Reencode(const KLT_ConfigObj &obj)
{
    // EXPECT is used because ASSERT needs a function that returns void. After a failure the caller
    // still gets an object, though perhaps an incomplete one, and its own checks go on.
    std::string text;
    KLT_U32 error = 0;
    EXPECT_TRUE(obj.SaveToBuffer(text, KLT_GetDck(), &error)) << error;
    auto back = std::make_unique<KLT_ConfigObj>("Back");
    KLT_ConfigError load_error;
    EXPECT_TRUE(back->LoadFromBuffer(text.data(), text.size(), KLT_GetDck(), &load_error)) << load_error.code;
    return back;
}

// Lists the inputs in order as "kind:name", so AddInputDir("/a") shows as "0:/a". A null name
// becomes "(none)", because a std::string must not be built from a null pointer.
std::vector<std::string> InputsOf(KLT_List<KLT_U32> *inputs)
{
    std::vector<std::string> out;
    for (auto *it = inputs->GetHead(); it; it = it->next)
        out.push_back(std::to_string(it->GetValue()) + ":" + (it->GetName() ? it->GetName() : "(none)"));
    return out;
}

// Flattens the action list into one vector, the mode first and then the fields of each action in
// list order, so a difference in mode, number, order or content makes two lists unequal.
std::vector<std::string> ActionsOf(KLT_SizeActionList *list)
{
    std::vector<std::string> out{"mode=" + std::to_string(list->GetActionsMode())};
    for (auto *it = list->GetHead(); it; it = it->next) {
        auto f = Fields(*it->GetValue());
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

// Gives the saved text of an object for comparing two objects at any depth. It relies on equal
// objects giving equal text, and so uses the same key on both sides.
std::string ConfigText(const KLT_ConfigObj &obj)
{
    std::string text;
    KLT_U32 error = 0;
    obj.SaveToBuffer(text, KLT_GetDck(), &error);
    return text;
}

// A rule list with a nested list, a rule of a kind nobody registered, and its settings.
void FillRules(KLT_SearchRuleList *rules)
{
    rules->SetRuleLogic(1);
    rules->SetMatchRequired(1);
    KLT_SearchRuleList *nested = nullptr;
    // A failed ASSERT leaves only this helper; the calling test goes on with the rules set up so
    // far.
    ASSERT_TRUE(rules->AddRuleList(&nested));
    nested->SetRuleLogic(3);
    nested->SetRuleName("nested");
    // Type 777 stands for a kind this program does not know. The rule is written as a saved object
    // and read back through a scratch list, the way one from a stored configuration would arrive.
    KLT_ConfigObj unknown("Rule");
    unknown.AddField("RuleId", static_cast<KLT_U32>(0), 0);
    unknown.AddField("RuleType", static_cast<KLT_U32>(777), 0);
    unknown.AddField("RuleName", "future kind", 0);
    unknown.AddField("Pattern", "*.tmp\tand more", 0);
    // The reader expects the rules inside a child named "Rules", so the outer object only serves
    // to hold that child.
    KLT_ConfigObj list("Rules");
    KLT_ConfigObj *wrapper = list.AddConfigObj("Rules");
    KLT_ConfigObj *child = wrapper->AddConfigObj("Rule");
    *child = unknown;
    // Set after the assignment, so that the child has the name the reader looks for whatever the
    // assignment did to it.
    child->SetName("Rule");
    KLT_SearchRuleList holder;
    ASSERT_TRUE(holder.Deserialize(&list));
    KLT_SearchRule *stored = nullptr;
    ASSERT_TRUE(holder.GetRule(0, &stored));
    // holder owns stored and is destroyed on return, so nested is given a clone instead of a
    // pointer into holder.
    ASSERT_TRUE(nested->AdoptRule(stored->Clone(), KLT_NO_ID));
}

// Fills every part of an analysis command, sends it through the codec and compares part by part,
// then serialises the result again to show that nothing shifts on a second pass.
TEST(SerializeCommands, AnalysisCommandRoundTripsFieldForField)
{
    KLT_SizeCommand command(nullptr);
    Fill(command);
    // The starting counts 500 here and 600 for the action keep the three groups of values apart,
    // so a value read into the wrong record does not match by chance.
    Fill(*command.GetSendReportOptions(), 500);
    command.AddInputDir("/home/user");
    command.AddInput(1, "/var/log/big file.log");
    // A tab could be taken for a separator, and a lone 0xff byte is not valid UTF-8; both must
    // come back unchanged.
    command.AddInput(0, "/odd\tname\xff");
    KLT_SizeAction *action = nullptr;
    ASSERT_TRUE(command.GetActionList()->AddAction(&action));
    Fill(*action, 600);
    // Set after Fill, so that the id is 1 whatever Fill has written there.
    action->SetActionId(1);
    command.GetActionList()->SetActionsMode(1);
    FillRules(command.GetSearchRules());
    command.GetExcludeDirs()->AddField("/proc", "", 1);
    command.GetExcludeDirs()->AddField("$RECYCLE", "", 1);

    KLT_ConfigObj obj("SizeCommand");
    ASSERT_TRUE(command.Serialize(&obj));
    auto back = Reencode(obj);
    KLT_SizeCommand read(nullptr);
    ASSERT_TRUE(read.Deserialize(back.get()));

    EXPECT_EQ(Fields(read), Fields(command));
    EXPECT_EQ(Fields(*read.GetSendReportOptions()), Fields(*command.GetSendReportOptions()));
    EXPECT_EQ(InputsOf(read.GetInputs()), InputsOf(command.GetInputs()));
    EXPECT_EQ(ActionsOf(read.GetActionList()), ActionsOf(command.GetActionList()));
    // Both objects are called "R", so a name that shows up in the text cannot make them differ.
    KLT_ConfigObj a("R"), b("R");
    command.GetSearchRules()->Serialize(&a);
    read.GetSearchRules()->Serialize(&b);
    EXPECT_EQ(ConfigText(a), ConfigText(b)) << "rules, the unknown kind included, come back unchanged";
    // Two equal texts could both have lost the settings of the unknown rule, so the presence of
    // its own field is checked separately.
    EXPECT_NE(ConfigText(a).find("Pattern"), std::string::npos);
    EXPECT_EQ(ConfigText(*read.GetExcludeDirs()), ConfigText(*command.GetExcludeDirs()));

    // A second serialisation of the read command is the same object.
    KLT_ConfigObj again("SizeCommand");
    ASSERT_TRUE(read.Serialize(&again));
    EXPECT_EQ(ConfigText(again), ConfigText(obj));
}

// Runs the other four command kinds through the same steps by way of their common base class. The
// cls command also carries a copy and a delete command of its own, which must travel with it.
TEST(SerializeCommands, OtherCommandKindsRoundTrip)
{
    KLT_SearchCommand search(nullptr);
    Fill(search);
    Fill(*search.GetSendReportOptions(), 300);
    search.AddInput(1, "/srv/a");
    KLT_SearchAction *action = nullptr;
    ASSERT_TRUE(search.GetActionList()->AddAction(&action));
    Fill(*action, 400);
    action->SetActionId(1);
    KLT_ClsCommand cls(nullptr);
    Fill(cls);
    // Different starting counts for the two inner commands and the outer one make a mix-up between
    // them visible.
    Fill(*cls.GetCopyCommand(), 700);
    Fill(*cls.GetDelCommand(), 800);
    cls.GetCopyCommand()->AddInputDir("/copy/src");
    cls.AddInputDir("/cls");
    KLT_CopyCommand copy(nullptr);
    Fill(copy);
    copy.AddInputDir("/x");
    KLT_DelCommand del(nullptr);
    Fill(del);
    del.AddInputDir("/y");

    // source points to a command on this test's stack and is not owned; target is an empty command
    // of the same kind that the case owns.
    struct Case
    {
        const char *kind;
        VRM_Command *source;
        std::unique_ptr<VRM_Command> target;
    };
    // The order matters: the casts after the loop take index 0 for the search command and index 1
    // for the cls command. Add new kinds at the end, or change those indexes as well.
    Case cases[] = {{"search", &search, std::make_unique<KLT_SearchCommand>(nullptr)},
                    {"cls", &cls, std::make_unique<KLT_ClsCommand>(nullptr)},
                    {"copy", &copy, std::make_unique<KLT_CopyCommand>(nullptr)},
                    {"delete", &del, std::make_unique<KLT_DelCommand>(nullptr)}};
    for (Case &c : cases) {
        KLT_ConfigObj obj("Command");
        ASSERT_TRUE(c.source->Serialize(&obj)) << c.kind;
        auto back = Reencode(obj);
        ASSERT_TRUE(c.target->Deserialize(back.get())) << c.kind;
        KLT_ConfigObj again("Command");
        ASSERT_TRUE(c.target->Serialize(&again)) << c.kind;
        EXPECT_EQ(ConfigText(again), ConfigText(obj)) << c.kind;
    }
    auto *read_cls = static_cast<KLT_ClsCommand *>(cases[1].target.get());
    // A field that Serialize left out would be absent from both texts and go unnoticed there.
    // Comparing the objects themselves catches such a loss.
    EXPECT_EQ(Fields(*read_cls->GetCopyCommand()), Fields(*cls.GetCopyCommand()));
    EXPECT_EQ(InputsOf(read_cls->GetCopyCommand()->GetInputs()), InputsOf(cls.GetCopyCommand()->GetInputs()));
    auto *read_search = static_cast<KLT_SearchCommand *>(cases[0].target.get());
    EXPECT_EQ(Fields(*read_search), Fields(search));
}

// Deserialize must take an object completely or not at all. Each case spoils one spot of an
// otherwise valid object and then looks for any trace of it in the command.
TEST(SerializeCommands, MalformedObjectChangesNothing)
{
    KLT_SizeCommand command(nullptr);
    command.SetName("Kept");
    command.SetMaxScanThreads(8);
    command.AddInputDir("/kept");
    // spoil changes the serialised object in place. Fields are removed before they are added
    // again, so the object holds the bad value once and the fault is not a repeated field.
    struct Case
    {
        const char *what;
        std::function<void(KLT_ConfigObj &)> spoil;
    } cases[] = {
        {"number field with text", [](KLT_ConfigObj &o) { o.RemoveField("MaxScanThreads"); o.AddField("MaxScanThreads", "lots", 0); }},
        {"negative number", [](KLT_ConfigObj &o) { o.RemoveField("FileDelay"); o.AddField("FileDelay", "-1", 0); }},
        {"input without kind",
         [](KLT_ConfigObj &o) {
             // GetConfigObj hands out a pointer into the object, so the new input becomes part of
             // what is read. It has a path but no kind.
             KLT_ConfigObj *inputs = nullptr;
             o.GetConfigObj("Inputs", &inputs);
             inputs->AddConfigObj("Input")->AddField("Path", "/x", 0);
         }},
        {"action id twice",
         [](KLT_ConfigObj &o) {
             // The source has no actions of its own, so both entries are added here to make id 1
             // clash.
             KLT_ConfigObj *actions = nullptr;
             o.GetConfigObj("Actions", &actions);
             actions->AddConfigObj("Action")->AddField("ActionId", static_cast<KLT_U32>(1), 0);
             actions->AddConfigObj("Action")->AddField("ActionId", static_cast<KLT_U32>(1), 0);
         }},
        {"rule without type",
         [](KLT_ConfigObj &o) {
             // Rules lie one level deeper than inputs or actions: the "SearchRules" object holds
             // "Rules", and that holds each "Rule".
             KLT_ConfigObj *rules = nullptr, *list = nullptr;
             o.GetConfigObj("SearchRules", &rules);
             rules->GetConfigObj("Rules", &list);
             list->AddConfigObj("Rule")->AddField("RuleId", static_cast<KLT_U32>(3), 0);
         }},
    };
    for (const Case &c : cases) {
        // Source and object are built anew for each case, so one case's damage does not reach the
        // next. The command under test stays the same throughout.
        KLT_SizeCommand source(nullptr);
        source.SetName("New");
        source.AddInputDir("/new");
        KLT_ConfigObj obj("SizeCommand");
        ASSERT_TRUE(source.Serialize(&obj));
        c.spoil(obj);
        EXPECT_FALSE(command.Deserialize(&obj)) << c.what;
        // A partial read would show "New" as the name or "/new" among the inputs. The exact
        // comparison of the input list also catches an entry added beside the kept one.
        EXPECT_STREQ(command.GetName(), "Kept") << c.what;
        EXPECT_EQ(command.GetMaxScanThreads(), 8u) << c.what;
        EXPECT_EQ(InputsOf(command.GetInputs()), std::vector<std::string>{"0:/kept"}) << c.what;
    }
}

// Makes copies by Clone, copy constructor, assignment and SetContent, and checks that each keeps
// its lists when the one it came from is destroyed or emptied.
TEST(SerializeCommands, CopiesAndClonesAreDeep)
{
    auto source = std::make_unique<KLT_SizeCommand>(nullptr);
    source->SetName("Source");
    source->AddInputDir("/a");
    KLT_SizeAction *action = nullptr;
    source->GetActionList()->AddAction(&action);
    action->SetActionValue("/tmp/report.html");
    KLT_SearchRuleList *nested = nullptr;
    source->GetSearchRules()->AddRuleList(&nested);
    source->GetExcludeDirs()->AddField("/proc", "", 1);

    // Clone returns a plain pointer that the caller has to delete, so it goes straight into a
    // unique_ptr.
    std::unique_ptr<KLT_SizeCommand> clone(source->Clone());
    ASSERT_TRUE(clone);
    KLT_SizeCommand copy(*source);
    // Built empty first, so that the next line runs the assignment operator; initialising it from
    // the source in one step would run the copy constructor again.
    KLT_SizeCommand assigned(nullptr);
    assigned = *source;
    source.reset(); // the copies must own everything they show
    for (KLT_SizeCommand *c : {clone.get(), &copy, &assigned}) {
        EXPECT_STREQ(c->GetName(), "Source");
        EXPECT_EQ(InputsOf(c->GetInputs()), std::vector<std::string>{"0:/a"});
        ASSERT_EQ(c->GetActionList()->Count(), 1u);
        EXPECT_STREQ(c->GetActionList()->GetHead()->GetValue()->GetActionValue(), "/tmp/report.html");
        EXPECT_EQ(c->GetSearchRules()->GetRuleCount(), 1u);
        EXPECT_TRUE(c->GetExcludeDirs()->IsFieldExists("/proc"));
    }
    KLT_SizeCommand target(nullptr);
    ASSERT_TRUE(target.SetContent(clone.get()));
    // Emptying the clone's actions must leave the target's single action in place, which shows
    // that SetContent did not share the list.
    clone->GetActionList()->ClearAll();
    EXPECT_EQ(target.GetActionList()->Count(), 1u);
}

// Takes each kind of list through save and read in turn. The variable id is reused as an output,
// so each block must use it before the next one overwrites it.
TEST(SerializeLists, ListsRoundTripWithIdsNamesAndContents)
{
    // Profiles.
    KLT_SizeCommandList commands;
    KLT_U32 id = 0;
    ASSERT_TRUE(commands.AddCommand("One", &id));
    ASSERT_TRUE(commands.AddCommand("Two", &id));
    // Deleting the first profile leaves a gap in the ids. "Two" must come back with the id it had,
    // not with one counted afresh from its place in the list.
    ASSERT_TRUE(commands.DeleteCommand(1));
    KLT_ConfigObj commands_obj("SizeCommands");
    ASSERT_TRUE(commands.Serialize(&commands_obj));
    KLT_SizeCommandList commands_back;
    // The object from Reencode is a temporary that lives until the end of this statement, so the
    // list must not keep pointers into it.
    ASSERT_TRUE(commands_back.Deserialize(Reencode(commands_obj).get()));
    KLT_SizeCommand *two = nullptr;
    ASSERT_TRUE(commands_back.GetCommand("Two", &two));
    EXPECT_EQ(two->GetId(), id);
    EXPECT_EQ(commands_back.Count(), 1u);
    EXPECT_EQ(commands_back.GetNextItemId(), commands.GetNextItemId()) << "ids are never handed out twice";

    // Periodic jobs with their schedules and scheduled commands.
    KLT_PeriodicJobs jobs;
    KLT_PeriodicJob job;
    Fill(job);
    // Set after Fill, which would otherwise decide the name; the lookup further down depends on
    // it.
    job.SetJobName("Weekly");
    job.AddCommand(3);
    job.AddCommand(9);
    ASSERT_TRUE(jobs.AddJob(job, &id));
    KLT_ConfigObj jobs_obj("PeriodicJobs");
    ASSERT_TRUE(jobs.Serialize(&jobs_obj));
    KLT_PeriodicJobs jobs_back;
    ASSERT_TRUE(jobs_back.Deserialize(Reencode(jobs_obj).get()));
    KLT_PeriodicJob *weekly = nullptr;
    ASSERT_TRUE(jobs_back.GetJob("Weekly", &weekly));
    KLT_PeriodicJob *original = nullptr;
    jobs.GetJob(id, &original);
    // Compared with the job the list holds under id, not with the local one, since the list may
    // have given its own entry other values, such as the id.
    EXPECT_EQ(Fields(*weekly), Fields(*original));
    EXPECT_TRUE(weekly->IsCommandScheduled(3));
    EXPECT_TRUE(weekly->IsCommandScheduled(9));

    // Space monitors with their actions; with and without the measured state.
    KLT_SpaceMon mon;
    Fill(mon);
    mon.SetPath("/srv/data");
    KLT_SpaceMonAction mon_action;
    Fill(mon_action, 50);
    mon.AddAction(mon_action, nullptr);
    KLT_SpaceMonList monitors;
    ASSERT_TRUE(monitors.AddMonitor(mon, "Data disk", &id));
    monitors.SetMonitorsStatus(5);
    KLT_ConfigObj mon_obj("SpaceMonitors");
    // The second argument 1 includes the measured state, and reading takes the same flag. With 0
    // only the settings are written, which the check for "FreeDiskSpace" below confirms.
    ASSERT_TRUE(monitors.Serialize(&mon_obj, 1));
    KLT_SpaceMonList monitors_back;
    ASSERT_TRUE(monitors_back.Deserialize(Reencode(mon_obj).get(), 1));
    KLT_SpaceMon *data = nullptr, *data_original = nullptr;
    ASSERT_TRUE(monitors_back.GetMonitor("Data disk", &data));
    monitors.GetMonitor(id, &data_original);
    EXPECT_EQ(Fields(*data), Fields(*data_original));
    EXPECT_EQ(monitors_back.GetMonitorsStatus(), 5u);
    // ASSERT stops the test here if the action is gone, because the next statement dereferences
    // the head of the list.
    ASSERT_EQ(data->GetActionCount(), 1u);
    EXPECT_EQ(Fields(*data->GetActionList()->GetHead()->GetValue()),
              Fields(*data_original->GetActionList()->GetHead()->GetValue()));
    KLT_ConfigObj settings("Mon");
    ASSERT_TRUE(data_original->Serialize(&settings, 0));
    EXPECT_FALSE(settings.IsFieldExists("FreeDiskSpace"));

    // Sounds.
    KLT_SoundList sounds;
    ASSERT_TRUE(sounds.Init(nullptr));
    KLT_Sound *sound = nullptr;
    ASSERT_TRUE(sounds.GetSound(0, &sound));
    sound->SetEnabled(1);
    sound->SetFileName("/usr/share/sounds/start.oga");
    KLT_ConfigObj sounds_obj("Sounds");
    ASSERT_TRUE(sounds.Serialize(&sounds_obj));
    KLT_SoundList sounds_back;
    // sounds_back is not initialised first, so the entries counted next have come from the saved
    // object and not from a default set.
    ASSERT_TRUE(sounds_back.Deserialize(Reencode(sounds_obj).get()));
    ASSERT_EQ(sounds_back.Count(), sounds.Count());
    // Points sound at the entry of the list read back; until here it referred to the original, and
    // the checks would have proved nothing.
    ASSERT_TRUE(sounds_back.GetSound(0, &sound));
    EXPECT_TRUE(sound->IsEnabled());
    EXPECT_STREQ(sound->GetFileName(), "/usr/share/sounds/start.oga");

    // Custom categories.
    KLT_SearchRuleSet set;
    KLT_SearchRuleFactory factory(nullptr, 1);
    KLT_SearchRuleList list;
    FillRules(&list);
    ASSERT_TRUE(set.AddRuleList("Temporary", &factory, &list));
    // A null list makes a category without rules, which must survive saving just like a filled
    // one.
    ASSERT_TRUE(set.AddRuleList("Empty", &factory, nullptr));
    KLT_ConfigObj set_obj("CustomRules");
    ASSERT_TRUE(set.Serialize(&set_obj));
    KLT_SearchRuleSet set_back;
    ASSERT_TRUE(set_back.Deserialize(Reencode(set_obj).get()));
    KLT_ConfigObj set_again("CustomRules");
    ASSERT_TRUE(set_back.Serialize(&set_again));
    EXPECT_EQ(ConfigText(set_again), ConfigText(set_obj));
}

// A batch command holds hosts and tasks, each with shares of its own. The whole is compared as
// text, then a share is looked up by id inside a named host to show that the nesting is intact.
TEST(SerializeLists, BatchCommandWithHostsAndTasks)
{
    KLT_BatchCommand batch;
    Fill(batch);
    batch.GetCommandList()->AddItemToTail(4u, 4u);
    KLT_BatchHost host;
    host.SetHostName("nas");
    host.GetShareList()->AddItemToTail(1u, "music", 1u);
    ASSERT_TRUE(batch.AddHost(host, nullptr));
    KLT_BatchTask task;
    Fill(task, 90);
    task.GetShareList()->AddItemToTail(2u, "video", 2u);
    ASSERT_TRUE(batch.GetTaskList()->AddTask(task, nullptr));
    KLT_ConfigObj obj("BatchCommand");
    ASSERT_TRUE(batch.Serialize(&obj));
    KLT_BatchCommand back;
    ASSERT_TRUE(back.Deserialize(Reencode(obj).get()));
    KLT_ConfigObj again("BatchCommand");
    ASSERT_TRUE(back.Serialize(&again));
    EXPECT_EQ(ConfigText(again), ConfigText(obj));
    EXPECT_EQ(Fields(back), Fields(batch));
    KLT_BatchHost *nas = nullptr;
    ASSERT_TRUE(back.GetHost("nas", &nas));
    EXPECT_STREQ(nas->GetShareList()->GetItemNameById(1), "music");

    KLT_BatchTaskList tasks;
    // The task list must also work outside its batch command. The lambda returns the address of
    // its object, which is static so that it outlives the call; Reencode's result lives to the end
    // of the statement.
    ASSERT_TRUE(tasks.Deserialize(Reencode(*[&] {
                                      static KLT_ConfigObj t("Tasks");
                                      batch.GetTaskList()->Serialize(&t);
                                      return &t;
                                  }()).get()));
    ASSERT_EQ(tasks.Count(), 1u);
    EXPECT_EQ(Fields(*tasks.GetHead()->GetValue()), Fields(*batch.GetTaskList()->GetHead()->GetValue()));
}

// Covers the product settings in both directions: filled values must come back equal, and a single
// value out of range must make the whole object be refused.
TEST(SerializeConfig, ProductConfigurationRoundTrips)
{
    VRM_Config config;
    Fill(config);
    KLT_ConfigObj obj("ProductConfig");
    ASSERT_TRUE(config.Serialize(&obj));
    VRM_Config back;
    ASSERT_TRUE(back.Deserialize(Reencode(obj).get()));
    EXPECT_EQ(Fields(back), Fields(config));
    // Removed first, so that the object holds the port once and the value alone is at fault.
    obj.RemoveField("WebPortNumber");
    // 70000 fits the 32-bit field but not a 16-bit port. Cut down without a range check it would
    // become 70000 - 65536 = 4464 and look valid.
    obj.AddField("WebPortNumber", static_cast<KLT_U32>(70000), 0);
    VRM_Config kept;
    EXPECT_FALSE(kept.Deserialize(&obj)) << "a port above 65535 is malformed";
    // A new configuration has port 0, so this shows that the refused object left it untouched.
    EXPECT_EQ(kept.GetWebPortNumber(), 0);
}

} // namespace
