# The theme engine is a QObject with a change signal.
set_target_properties(zirk_platform PROPERTIES AUTOMOC ON)
