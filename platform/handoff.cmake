# The hand-off listener is a QObject.
set_property(TARGET zirk_platform PROPERTY AUTOMOC ON)
