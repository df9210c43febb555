#pragma once
// The open dialog of wave files: a file dialog with a side panel that
// describes the selected file (channels, rate, bits, size, duration), or
// tells why it is not a wave file that can be used, and plays it on
// request.
#include "services/wavfile.h"

#include <QFileDialog>

class QFrame;
class QLabel;
class QPushButton;

class TOpenWavDialog : public QFileDialog
{
    Q_OBJECT
public:
    explicit TOpenWavDialog(QWidget* parent = nullptr);

    // The file shown at the next Execute (empty: none).
    void SetFileName(const QString& file);
    // True when the user chose a file; FileName() is that file.
    bool Execute();
    QString FileName() const { return m_fileName; }

    // The selection changed to file (empty: nothing selected).
    void DoSelectionChange(const QString& file);
    void PlayButtonClick();

    const TWAVFile& Wave() const { return m_wave; }
    // Closes with the result; any hint shown goes too.
    void done(int result) override;

    QFrame* WavePanel = nullptr;
    QLabel* WaveLabel = nullptr;
    QFrame* WaveInfoPanel = nullptr;
    QPushButton* WavePlayButton = nullptr;
    QLabel* WaveInfoLabel = nullptr;

protected:
    void showEvent(QShowEvent* e) override;

private:
    TWAVFile m_wave;
    QString m_fileName;
    QString m_current;
    // The file of the last fileSelected.
    QString m_selected;
};
