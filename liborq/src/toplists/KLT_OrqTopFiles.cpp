/*
 * Offers the preset top lists as menu entries and turns a chosen preset into search rules. The id
 * is the link: KLT_OrqInitTopFilesMenu stores it as the action's data, and
 * KLT_OrqInitTopFilesRules maps the same id to age rules or to a file category of the
 * classification plugin. A separate function passes on product update checks for certain operation
 * codes.
 */
#include "KLT_OrqTopFiles.h"

#include "KLT_Images.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_SizeConfigUser.h"
#include "VRM_Update.h"
#include "VRM_UpdateNotice.h"

#include <QAction>
#include <QMenu>

namespace {

// The order here is the menu order, not the id order. An id also selects the rules in
// KLT_OrqInitTopFilesRules, so a changed id has to change there too.
const struct
{
    KLT_U32 id;
    const char *text;
    const char *icon;
} kPresets[] = {
    {0, "View Top Directories Sorted By the Used Space ...", ":/images/top_dirs_16px.png"},
    {1, "View Top Files Sorted By the File Size ...", ":/images/top_files_16px.png"},
    {9, "View Top Images Sorted By the File Size ...", ":/images/file_jpg_16px.png"},
    {10, "View Top Documents Sorted By the File Size ...", ":/images/file_pdf_16px.png"},
    {11, "View Top Music Files Sorted By the File Size ...", ":/images/sound_16px.png"},
    {12, "View Top Video Files Sorted By the File Size ...", ":/images/video_16px.png"},
    {13, "View Top Archive Files Sorted By the File Size ...", ":/images/size_16px.png"},
    {2, "View Top Files Created or Modified Today ...", ":/images/date_16px.png"},
    {3, "View Top Files Created or Modified This Week ...", ":/images/date_16px.png"},
    {4, "View Top Files Created or Modified This Month ...", ":/images/date_16px.png"},
    {5, "View Top Files Created or Modified This Year ...", ":/images/date_16px.png"},
    {6, "View Top Files Accessed More Than 1 Year Ago ...", ":/images/time_16px.png"},
    {7, "View Top Files Accessed More Than 3 Years Ago ...", ":/images/time_16px.png"},
    {8, "View Top Files Accessed More Than 5 Years Ago ...", ":/images/time_16px.png"},
};

// Indexed by id - 9, so the order must follow ids 9 to 13: id 10 takes the second entry, the
// documents.
const char *const kCategories[] = {
    "Images, Pictures and Graphic Files", "Documents, Books and Help Files", "Music and Audio Files",
    "Movies, Clips and Video Files",      "Archive, Backup and Disk Image Files",
};

constexpr const char *kPlugin = "Default File Classification Plugin";

// Adds one age rule and fills it in. AddRule hands back the base type, so the cast checks that the
// rule is a numeric one; if it is not, the result is 0 and nothing is undone.
int AddAgeRule(KLT_SearchRuleList *rules, KLT_SearchRuleFactory *factory, KLT_U32 type, KLT_U32 op, KLT_U32 value,
               KLT_U32 unit)
{
    KLT_SearchRule *rule = nullptr;
    if (!rules->AddRule(factory, type, &rule, KLT_NO_ID, KLT_NO_ID) || !rule)
        return 0;
    auto *number = dynamic_cast<KLT_SearchRuleNumber *>(rule);
    if (!number)
        return 0;
    number->SetOperator(op);
    number->SetValue(value);
    number->SetUnit(unit);
    return 1;
}

} // namespace

int KLT_OrqAddTopFilesAction(QMenu *menu, const char *icon, const char *text, KLT_U32 id)
{
    QAction *action = menu->addAction(KLT_LoadIcon(icon), QString::fromUtf8(text));
    action->setData(QVariant::fromValue<uint>(id));
    return 1;
}

int KLT_OrqInitTopFilesMenu(QMenu *menu)
{
    for (const auto &p : kPresets) {
        KLT_OrqAddTopFilesAction(menu, p.icon, p.text, p.id);
        // These ids end their groups in the table, so separators fall after the directories, after
        // the archive files and after the entry for this year.
        if (p.id == 0 || p.id == 13 || p.id == 5)
            menu->addSeparator();
    }
    return 1;
}

int KLT_OrqInitTopFilesRules(KLT_SizeConfigUser *config_user, KLT_SearchRuleList *rules, KLT_U32 id)
{
    if (!rules)
        return 0;
    KLT_SearchRuleFactory factory(config_user, 1);
    if (id >= 2 && id <= 5) {
        // Indexed by id - 2. Id 2 asks for an age equal to 0, id 4 for an age of at most 30; the
        // same limit goes into a creation rule and a modification rule.
        static const KLT_U32 kDays[] = {0, 7, 30, 365};
        KLT_U32 op = id == 2 ? KLT_OP_EQ : KLT_OP_LE;
        rules->SetRuleLogic(0);
        return AddAgeRule(rules, &factory, KLT_RULE_TYPE_CREATION_AGE, op, kDays[id - 2], 0) &&
               AddAgeRule(rules, &factory, KLT_RULE_TYPE_MODIFICATION_AGE, op, kDays[id - 2], 0);
    }
    if (id >= 6 && id <= 8) {
        // Indexed by id - 6: id 7 asks for an access age greater than 3, with unit 3 where the
        // rules above use unit 0.
        static const KLT_U32 kYears[] = {1, 3, 5};
        return AddAgeRule(rules, &factory, KLT_RULE_TYPE_ACCESS_AGE, KLT_OP_GT, kYears[id - 6], 3);
    }
    if (id >= 9 && id <= 13) {
        KLT_SearchRule *rule = nullptr;
        if (!rules->AddRule(&factory, KLT_RULE_TYPE_PLUGIN, &rule, KLT_NO_ID, KLT_NO_ID) || !rule)
            return 0;
        auto *plugin = dynamic_cast<KLT_SearchRulePlugin *>(rule);
        if (!plugin)
            return 0;
        // The class field narrows the category to one of its classes here: it stays empty.
        plugin->SetOperator(KLT_OP_EQ);
        plugin->SetPluginName(kPlugin);
        plugin->SetCategoryName(kCategories[id - 9]);
        return 1;
    }
    // Ids 0, 1 and those above 13 add no rule and give the same 0 as a failure, so the result
    // alone does not tell the two apart.
    return 0;
}

int KLT_OrqCheckProductUpdate(QWidget *parent, VRM_Config *config, VRM_ConfigUser *user, VRM_Update *update,
                              KLT_OrvandiInterface *)
{
    // A null update counts as code 0. Codes 3 to 5 go on to the update check; other codes return 1
    // without it.
    const KLT_U32 op = update ? update->GetOpCode() : 0;
    if (op >= 3 && op <= 5)
        return VRM_CheckProductUpdate(parent, config, user, update);
    return 1;
}
