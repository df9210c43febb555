// The vCard cache (core/vcardcache.h) as the window reaches it.
#include "mainwindow/mainform.h"

QString TZIRKMainForm::VCardCacheFile(const QString& jid) { return TVCardCache::VCardCacheFile(jid); }

void TZIRKMainForm::RequestCachedVCard(const QString& jid) { m_protocol.VCardCache.RequestCachedVCard(jid); }

bool TZIRKMainForm::StoreCachedVCard(TXMLTag& tag) { return m_protocol.VCardCache.StoreCachedVCard(tag); }
