#include "KLT_OrqCommon.h"
#include "KLT_SearchRule.h"
#include "KLT_SizeCommandTab.h"

#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

// The rule editor widget of the GUI platform is not built yet: the page lists the command's
// rules, which the analysis applies, and leaves them as they are.
KLT_SizeCommandTabR::KLT_SizeCommandTabR(QWidget *parent, VRM_Config *, KLT_SizeConfigUser *, KLT_ConfigObj *,
                                         KLT_SearchRuleList *rules)
    : KLT_SizeCommandTab(parent), m_rules(rules)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_title = new QLabel("Analyze Files Matching Criteria", this);
    layout->addWidget(m_title);
    m_view = new QTreeWidget(this);
    m_view->setStyleSheet(kKLT_OrqTreeWidgetStyle);
    m_view->setRootIsDecorated(true);
    m_view->setUniformRowHeights(true);
    m_view->setColumnCount(1);
    m_view->setHeaderLabels({"Rule"});
    layout->addWidget(m_view, 1);
}

int KLT_SizeCommandTabR::FillTab(KLT_SizeCommand *)
{
    m_view->clear();
    if (!m_rules)
        return 1;
    char text[1024];
    for (auto *it = m_rules->GetRuleList()->GetHead(); it; it = it->next) {
        text[0] = 0;
        it->GetValue()->BuildDescription(text, sizeof text);
        auto *item = new QTreeWidgetItem(m_view);
        item->setText(0, QString::fromUtf8(text));
        item->setToolTip(0, QString::fromUtf8(text));
    }
    if (m_rules->GetRuleCount() > 1)
        m_title->setText(QString("Analyze Files Matching Criteria (%1)").arg(QString::fromUtf8(m_rules->GetRuleLogicDescr())));
    return 1;
}

int KLT_SizeCommandTabR::UpdateCommand(KLT_SizeCommand *)
{
    return 1;
}
