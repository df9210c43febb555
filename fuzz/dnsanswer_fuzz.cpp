// Fuzz entry of the antispam plug-in's DNS answer reader. The input is read
// twice: as it stands (almost always refused: another id or question), and
// with a header and the question of a prepared query in front of its bytes,
// so that the answer records are read. Every record read must have its slot
// inside its list.

#include "plugins/antispam/dnsquery.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

void Check(const antispam::TDnsQuery& q)
{
    const qsizetype n = q.RecordNames.size();
    Require(q.RecordTypes.size() == n && q.RecordClasses.size() == n && q.RecordTtls.size() == n &&
            q.RecordSlots.size() == n);
    Require(q.AnswerCount == 0 || n <= q.AnswerCount);
    Require(q.AList.size() <= antispam::DnsMaxAddresses && q.MXList.size() <= antispam::DnsMaxAddresses &&
            q.AAAAList.size() <= antispam::DnsMaxAddresses && q.NameList.size() <= antispam::DnsMaxNames);
    for (qsizetype i = 0; i < n; ++i) {
        Require(q.RecordNames[i].size() <= 255);
        const int slot = q.RecordSlots[i];
        qsizetype limit = q.NameList.size();
        switch (q.RecordTypes[i]) {
        case antispam::DnsTypeA: limit = q.AList.size(); break;
        case antispam::DnsTypeMX: limit = q.MXList.size(); break;
        case antispam::DnsTypeAAAA: limit = q.AAAAList.size(); break;
        default: break;
        }
        Require(slot >= -1 && slot < limit);
    }
    Require(q.AnswerLength <= antispam::DnsMaxMessage);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const int type = size > 0 ? data[0] % 32 : 1;

    antispam::TDnsQuery q;
    if (!q.PrepareQuery("mail.example.org", type))
        std::abort();
    q.ParseAnswer(input);
    Check(q);

    // Id and question of the query, flags and counts from the input.
    QByteArray message = q.Request.left(12);
    message[2] = char(0x80 | (size > 1 ? data[1] : 0));
    message[3] = char(size > 2 ? data[2] : 0);
    message[6] = 0;
    message[7] = char(size > 3 ? data[3] : 1);
    message += q.Request.mid(12) + input.mid(4);
    Require(q.ParseAnswer(message));
    Check(q);
    return 0;
}
