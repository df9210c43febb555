# The theme engine is a QObject with a change signal.
