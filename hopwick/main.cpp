// Hopwick: started for an xmpp: link, hands it to the running client.
#include "hopwick/hopwick.h"

int main(int argc, char** argv)
{
    return hopwick::Run(argc, argv);
}
