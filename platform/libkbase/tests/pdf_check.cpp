/*
 * Runs qpdf and then pdftotext on the file, the second even when the first complains, and joins
 * their exit codes and messages into one string that stays empty when both are content.
 */
#include "pdf_check.h"

#include "tool_runner.h"

#ifndef ORV_QPDF
#define ORV_QPDF "/usr/bin/qpdf"
#endif
#ifndef ORV_PDFTOTEXT
#define ORV_PDFTOTEXT "/usr/bin/pdftotext"
#endif

std::string PdfProblems(const std::string &path)
{
    std::string out, err, problems;
    // qpdf exits with 2 on errors and 3 on warnings.
    int rc = RunTool({ORV_QPDF, "--check", path}, &out, &err);
    if (rc != 0 || out.find("WARNING") != std::string::npos || !err.empty())
        problems += "qpdf --check (exit " + std::to_string(rc) + "): " + out + err;
    rc = RunTool({ORV_PDFTOTEXT, path, "/dev/null"}, &out, &err);
    if (rc != 0 || !err.empty())
        problems += "pdftotext (exit " + std::to_string(rc) + "): " + err;
    return problems;
}
