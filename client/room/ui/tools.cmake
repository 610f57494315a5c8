# The chat input's pickers and dialogs (emoticons, automatic reply, quick phrases).
# include() keeps the directory: CMAKE_CURRENT_SOURCE_DIR is client/room here.
target_sources(zvroom PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/EmotionConfig.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ChatPhrases.cpp)
target_sources(zvroomui PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/EmotionForm.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/AutoReplyDialog.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/HotSayDialog.cpp)
