#pragma once
// The table the module libzirkprint.so hands over: the print preview's
// printer, preview and page set-up on Qt print support, loaded when a
// preview is first opened so that the program's start does not pay for the
// library.
#include <QString>

#include <functional>

class QPagedPaintDevice;
class QPrinter;
class QPrintPreviewWidget;
class QWidget;

struct PrintFunctions
{
    enum Zoom { Custom, FitToWidth, FitInView };

    QPrinter* (*NewPrinter)();
    void (*DeletePrinter)(QPrinter* printer);
    // The printer as a device to paint on, and its resolution in dots per inch.
    QPagedPaintDevice* (*PaintDevice)(QPrinter& printer);
    int (*Resolution)(const QPrinter& printer);
    void (*SetDocName)(QPrinter& printer, const QString& name);
    // One copy of every page, not collated.
    void (*SetWholeDocument)(QPrinter& printer);
    // Runs the page set-up dialog, with beside (when given) to the right of
    // the page settings; true when accepted.
    bool (*PageSetup)(QPrinter& printer, QWidget* parent, QWidget* beside);

    // A preview of printer's pages, painted by paint whenever it needs them.
    QPrintPreviewWidget* (*NewPreview)(QPrinter& printer, QWidget* parent, std::function<void(QPrinter&)> paint);
    QWidget* (*PreviewWidget)(QPrintPreviewWidget* preview);
    void (*UpdatePreview)(QPrintPreviewWidget* preview);
    int (*CurrentPage)(const QPrintPreviewWidget* preview);
    int (*PageCount)(const QPrintPreviewWidget* preview);
    void (*SetCurrentPage)(QPrintPreviewWidget* preview, int page);
    // factor counts with Custom only.
    void (*SetZoom)(QPrintPreviewWidget* preview, Zoom zoom, double factor);
    // The printer writes a PDF file (no printer is set up), and where.
    bool (*ToFile)(const QPrinter& printer);
    void (*SetOutputFile)(QPrinter& printer, const QString& path);
    QString (*OutputFile)(const QPrinter& printer);
};

// Entry point of the module: the table, the same one every time.
inline constexpr auto PrintModule = "zirkprint";
inline constexpr auto PrintEntry = "ZirkPrintFunctions";
using PrintEntryProc = const PrintFunctions* (*)();
