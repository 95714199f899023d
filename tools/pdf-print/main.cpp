// SumatraPDF.exe of the install tree: the printing code lives in
// libmupdf.dll beside it.
#include "pdf_print.h"

int main(int argc, char** argv) { return PdfPrintMain(argc, argv); }
