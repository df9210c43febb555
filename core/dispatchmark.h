#pragma once
// Marks the GUI thread as handling a received stanza while a mark lives;
// marks nest. Nothing may wait on the user meanwhile.

class TStanzaDispatchMark
{
public:
    TStanzaDispatchMark();
    ~TStanzaDispatchMark();
    TStanzaDispatchMark(const TStanzaDispatchMark&) = delete;
    TStanzaDispatchMark& operator=(const TStanzaDispatchMark&) = delete;
};

// How many marks live now: 0 outside stanza handling.
extern "C" int ZirkStanzaDispatchDepth();
