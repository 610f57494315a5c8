# Tests of the chat input's pickers and dialogs.
