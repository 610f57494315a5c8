# The chat input's pickers and dialogs (emoticons, automatic reply, quick phrases).
