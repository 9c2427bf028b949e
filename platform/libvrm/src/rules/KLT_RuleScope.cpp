/*
 * Bounds the work one thread spends on rules, by a step budget and by a stop request. The first
 * scope opened on a thread registers itself in the thread's data, and one opened inside it just
 * links to it. Steps are counted in the scope and moved to the process-wide total in batches. Once
 * a scope has ended, further steps and patterns are refused.
 */
#include "KLT_SearchRuleKinds.h"

#include "KLT_Sync.h"

#include <algorithm>
#include <atomic>

namespace {

// Read for every rule evaluated: the library is loaded with the program, so its thread data
// can be reached without a call.
thread_local KLT_RuleScope *t_scope __attribute__((tls_model("initial-exec"))) = nullptr;
std::atomic<KLT_U64> g_steps{0};
std::atomic<void (*)()> g_stepHook{nullptr};

} // namespace

KLT_RuleScope::KLT_RuleScope(StopProbe stop, const void *context) : m_probe(stop), m_context(context)
{
    if (t_scope) {
        m_outer = t_scope;
        return;
    }
    m_next = KLT_RULE_STOP_STEPS;
    t_scope = this;
}

KLT_RuleScope::KLT_RuleScope(KLT_Event *stop) : KLT_RuleScope()
{
    m_event = stop;
}

KLT_RuleScope::~KLT_RuleScope()
{
    // A nested scope leaves t_scope alone, since the outer one is still open.
    if (!m_outer)
        t_scope = nullptr;
}

void KLT_RuleScope::SetStepHook(void (*hook)()) { g_stepHook.store(hook, std::memory_order_release); }

KLT_U64 VRM_GetRuleStepCount() { return g_steps.load(std::memory_order_acquire); }

bool KLT_RuleScope::IsStopAsked() const
{
    return (m_probe && m_probe(m_context)) || (m_event && m_event->IsSet());
}

void KLT_RuleScope::End(KLT_U32 detail)
{
    // The first reason stays: a stop asked after the limit was hit is still reported as the limit.
    if (m_detail == KLT_RULE_EVAL_OK)
        m_detail = detail;
    m_next = 0; // every further step takes the slow path, which refuses it
}

void KLT_RuleScope::Count()
{
    // m_counted is what the total already holds, so a repeated call adds just the difference.
    if (m_steps > m_counted) {
        g_steps.fetch_add(m_steps - m_counted, std::memory_order_acq_rel);
        m_counted = m_steps;
    }
}

bool KLT_RuleScope::BeforePattern()
{
    if (m_detail != KLT_RULE_EVAL_OK)
        return false;
    if (IsStopAsked()) {
        End(KLT_RULE_EVAL_STOPPED);
        return false;
    }
    if (m_steps >= KLT_RULE_FILE_STEPS) {
        End(KLT_RULE_EVAL_LIMIT);
        return false;
    }
    return true;
}

bool KLT_RuleScope::SlowStep()
{
    if (m_detail != KLT_RULE_EVAL_OK)
        return false;
    Count();
    if (auto *hook = g_stepHook.load(std::memory_order_acquire))
        hook();
    if (IsStopAsked()) {
        End(KLT_RULE_EVAL_STOPPED);
        return false;
    }
    if (m_steps >= KLT_RULE_FILE_STEPS) {
        End(KLT_RULE_EVAL_LIMIT);
        return false;
    }
    // The cap brings the slow path back exactly at the budget, even when a full stop interval
    // would overshoot it.
    m_next = std::min(m_steps + KLT_RULE_STOP_STEPS, KLT_RULE_FILE_STEPS);
    return true;
}
