# The diagnostics export: its pure half in both builds; the snapshot, the two
# writes and the reveal under Wine with the PowerShell double.
tv_add_test(diagnostics_document_test SOURCES diagnostics_document_test.cpp LIBS tv_diagnostics_core)
# The reveal starts a file manager on the Wine prefix's one desktop, as the file
# dialog's test uses it: they take turns.
tv_add_test(diagnostics_export_test WINDOWS_ONLY SOURCES diagnostics_export_test.cpp
  LIBS tv_diagnostics_export_seamed tv_test_support RESOURCE_LOCK wine_desktop)
