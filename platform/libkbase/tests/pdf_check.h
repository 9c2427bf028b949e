// Checks that a PDF file is read without complaint: qpdf --check finds no error and no
// warning, and pdftotext reads every page with nothing on its standard error.
#pragma once

#include <string>

// "" for a clean file; else what the tools said.
std::string PdfProblems(const std::string &path);
