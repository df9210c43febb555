#pragma once
// A stand-in call program: a script that appends its arguments, one line
// each, and a line "---" to a log file. Tests set it as the command of the
// conferencing plug-in or register it as the desktop's callto: handler.
#include "support/waituntil.h"

#include <QFile>
#include <QString>
#include <QStringList>

namespace zirk::test {

class TCallStub
{
public:
    // Writes the script into folder.
    explicit TCallStub(const QString& folder)
        : Program(folder + QStringLiteral("/callstub.sh")), Log(folder + QStringLiteral("/callstub.log"))
    {
        QFile f(Program);
        f.open(QIODevice::WriteOnly);
        f.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + QFile::encodeName(Log)
                + "'\necho --- >> '" + QFile::encodeName(Log) + "'\n");
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // The runs so far, each the list of its arguments.
    QList<QStringList> Runs() const
    {
        QFile f(Log);
        QList<QStringList> runs;
        if (!f.open(QIODevice::ReadOnly))
            return runs;
        QStringList args;
        for (const QString& line : QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
            if (line == u"---") {
                runs.append(args);
                args.clear();
            } else {
                args.append(line);
            }
        }
        return runs;
    }
    // Waits (bounded) until there are count runs.
    bool WaitForRuns(int count, int timeoutMs = 10000) const
    {
        return WaitUntil([&] { return Runs().size() >= count; }, timeoutMs);
    }

    const QString Program;
    const QString Log;
};

}  // namespace zirk::test
