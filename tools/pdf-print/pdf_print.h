#pragma once
// The PDF printing library of the install tree (libmupdf.dll): it prints one
// PDF file to a CUPS queue and reports the outcome through an exit code.
// The program SumatraPDF.exe is only an entry that calls PdfPrintMain.
//
// Command line: -print-to PRINTER [-print-settings LIST] [-silent]
//               [-exit-when-done] [-data-dir DIR] FILE.pdf
// LIST is comma-separated: "noscale" prints at the document's size, "fit"
// fits each page to the paper.
//
// Environment: CUPS_SERVER (the scheduler, as every CUPS client reads it);
// LUMORA_PDF_PRINT_WAIT_MS bounds the wait for the job (default 25000,
// below the print queue's 30 s).

#ifdef __cplusplus
extern "C" {
#endif

enum PdfPrintExitCode {
  kPdfPrintDone = 0,               // the job completed
  kPdfPrintUsage = 1,              // bad command line or file
  kPdfPrintSettingsRefused = 3,    // a print setting is unknown
  kPdfPrintNoPrinter = 4,          // no such CUPS queue
  kPdfPrintNoScheduler = 5,        // the CUPS scheduler cannot be reached
  kPdfPrintJobFailed = 6,          // refused, aborted, cancelled or stopped
  kPdfPrintJobTimedOut = 7,        // not finished in time (then cancelled)
};

// Runs one print; messages go to stderr. Never returns 2 (read by the print
// queue as success).
int PdfPrintMain(int argc, char** argv);

#ifdef __cplusplus
}
#endif
