#pragma once
// Signs a main window made by MainWorld::MakeMainOnLoopback in through the
// scripted server: stream, log-in and an empty roster. The main timer is
// stopped.
#include "core/zirs.h"
#include "mainwindow/mainform.h"
#include "support/scriptedpeer.h"
#include "support/waituntil.h"

#include <QTimer>

#include <gtest/gtest.h>

inline void SignInOnLoopback(TZIRKMainForm* main, zirk::test::TScriptedPeer& peer)
{
    main->Login();
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(peer.ReadUntil("streams\">"));
    peer.Send("<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
              "xmlns:stream='http://etherx.jabber.org/streams' id='s1' from='localhost'>");
    ASSERT_TRUE(peer.ReadUntil("ZIRSAuth"));
    ASSERT_TRUE(peer.ReadUntil("</iq>"));
    peer.Send("<iq type='result' id='ZIRSAuth'/>");
    ASSERT_TRUE(peer.ReadUntil("ZIRSRoster"));
    peer.Send("<iq type='result' id='ZIRSRoster'><query xmlns='jabber:iq:roster'/></iq>");
    ASSERT_TRUE(zirk::test::WaitUntil([&] { return main->Online && !main->Connection().Connecting; }));
    main->Components().Timer->stop();
}
