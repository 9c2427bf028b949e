// Time and size of a PDF document with one long table: pdf_bench [rows] (default 100000).
#include "KLT_PdfDocument.h"
#include "KLT_PdfTable.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    long rows = argc > 1 ? std::atol(argv[1]) : 100000;
    char dir[] = "/tmp/orv-pdf-bench-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    std::string path = std::string(dir) + "/bench.pdf";
    auto start = std::chrono::steady_clock::now();
    int ok = 0;
    {
        KLT_PdfDocument doc;
        doc.SetHeaderLeft("Top Files Report");
        doc.SetFooterLeft("Orvandi");
        if (doc.Init(1, "Top Files Report", "Orvandi", "bench")) {
            KLT_PdfTable table(&doc, "Largest Files", 1);
            table.OpenHeader(18);
            table.AddColumn(0, "File Name");
            table.AddColumn(80, "Size");
            table.AddColumn(80, "Size (%)");
            table.CloseHeader();
            for (long i = 0; i < rows; ++i) {
                table.OpenRow();
                table.AddDataString("/srv/data/project-%ld/directory-%ld/file-with-a-name-%ld.dat", i % 97, i % 1013, i);
                table.AddDataString("%ld.%02ld MB", i % 5000, i % 100);
                table.AddDataProgress(68, static_cast<double>(i % 100));
                table.CloseRow();
            }
            table.Close();
            ok = doc.Save(path.c_str());
        }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    struct stat st = {};
    stat(path.c_str(), &st);
    std::printf("pdf_bench: %ld rows, %.2f s, %lld bytes%s\n", rows, seconds, static_cast<long long>(st.st_size),
                ok ? "" : " (save failed)");
    unlink(path.c_str());
    rmdir(dir);
    return ok ? 0 : 1;
}
