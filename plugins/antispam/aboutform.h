#pragma once
// The plug-in's about box: the window's caption, the version, a copyright
// line, the operating system and the memory it has.

#include <QDialog>
#include <QString>

class QLabel;

namespace antispam {

inline constexpr auto AntiSpamVersion = "7.2.3";

// "name (Build release)"; empty when the name is not known.
QString SystemDescription(const QString& name, const QString& release);
// Kilobytes, fraction dropped: "%d KB".
QString MemoryText(qint64 bytes);
// This system's kernel name and release (uname), and its physical memory
// in bytes (sysinfo); empty or -1 when they cannot be read.
QString SystemName();
QString SystemRelease();
qint64 PhysicalMemory();

class TAboutForm : public QDialog
{
public:
    TAboutForm(const QString& title, QWidget* parent = nullptr);
    void setVisible(bool visible) override;

    QLabel* TitleLabel = nullptr;
    QLabel* VersionLabel = nullptr;
    QLabel* CopyLabel = nullptr;
    QLabel* BuildLabel = nullptr;
    QLabel* MemLabel = nullptr;
    QLabel* MemTotal = nullptr;
};

} // namespace antispam
