#pragma once
// A program world for window tests: registry, program and home folders in a
// temporary folder, the settings started with a command line, and a
// language file written by the test.
#include "core/language.h"
#include "core/zirkoptions.h"
#include "gui/xform.h"
#include "platform/registry.h"
#include "platform/theme.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

class GuiWorld : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_root = m_dir.path();
        zirk::platform::SetRegistryFolder(m_root + QStringLiteral("/config/zirk"));
        ProgramFolder = m_root + QStringLiteral("/program");
        QDir().mkpath(ProgramFolder);
        m_env.ProgramDir = ProgramFolder;
        m_env.Environment = QProcessEnvironment();
        m_env.Environment.insert(QStringLiteral("HOME"), m_root + QStringLiteral("/userhome"));
        m_env.Environment.insert(QStringLiteral("zirkdir"), m_root + QStringLiteral("/data"));
        FinishLanguage();
    }

    void TearDown() override
    {
        // Windows first: they may save their placement.
        for (TXForm* f : TXForm::Forms())
            delete f;
        QApplication::processEvents();
        SetLanguageAppliedHandler(nullptr);
        FinishLanguage();
        FinishOptions();
        HomeDir.clear();
        zirk::platform::ThemeEngine::Instance().Clear();
        zirk::platform::SetRegistryFolder(QString());
        TXForm::InScreen = true;
    }

    // The settings start-up with these parameters.
    void Start(const QStringList& args = {QStringLiteral("acc")})
    {
        m_env.Arguments = args;
        QString error;
        ASSERT_TRUE(StartupOptions(m_env, error)) << error.toStdString();
    }

    void SetOption(const QByteArray& path, const QString& value)
    {
        ZIRKOptions->Options->WriteValue(path, 0, value);
    }

    // Writes "<name>.lng" into the program folder and loads it.
    void LoadLanguageText(const QByteArray& text, const QString& name = QStringLiteral("test"))
    {
        QFile f(ProgramFolder + QLatin1Char('/') + name + QStringLiteral(".lng"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        f.close();
        LoadLanguageFrom(ProgramFolder, name);
    }

    void WriteProgramFile(const QString& relative, const QByteArray& data)
    {
        const QString path = ProgramFolder + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }

    QString ProgramFolder;
    QString m_root;
    QTemporaryDir m_dir;
    TStartupEnvironment m_env;
};
