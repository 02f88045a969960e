# Option records, the encoder component and its transcoding loop (part of quillet_media).
target_sources(quillet_media PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/FFOptions.cpp ${CMAKE_CURRENT_LIST_DIR}/FFOptions.h
  ${CMAKE_CURRENT_LIST_DIR}/FFOptionsTables.cpp ${CMAKE_CURRENT_LIST_DIR}/FFOptionsTables.h
  ${CMAKE_CURRENT_LIST_DIR}/FFOptionsGeneric.cpp ${CMAKE_CURRENT_LIST_DIR}/FFOptionsRecords.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FFOptionsDetail.h
  ${CMAKE_CURRENT_LIST_DIR}/Transcode.cpp ${CMAKE_CURRENT_LIST_DIR}/Transcode.h
  ${CMAKE_CURRENT_LIST_DIR}/TranscodeDemux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TranscodeFilter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TranscodePrepare.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TranscodeEncode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipeline/Scheduler.cpp ${CMAKE_CURRENT_LIST_DIR}/pipeline/Scheduler.h
  ${CMAKE_CURRENT_LIST_DIR}/pipeline/DemuxStage.cpp ${CMAKE_CURRENT_LIST_DIR}/pipeline/DemuxStage.h
  ${CMAKE_CURRENT_LIST_DIR}/pipeline/FilterStage.cpp ${CMAKE_CURRENT_LIST_DIR}/pipeline/FilterStage.h
  ${CMAKE_CURRENT_LIST_DIR}/pipeline/DecodeStage.cpp ${CMAKE_CURRENT_LIST_DIR}/pipeline/DecodeStage.h
  ${CMAKE_CURRENT_LIST_DIR}/pipeline/EncodeStage.cpp ${CMAKE_CURRENT_LIST_DIR}/pipeline/EncodeStage.h
  ${CMAKE_CURRENT_LIST_DIR}/pipeline/MuxStage.cpp ${CMAKE_CURRENT_LIST_DIR}/pipeline/MuxStage.h
  ${CMAKE_CURRENT_LIST_DIR}/pipeline/SubtitleStage.cpp ${CMAKE_CURRENT_LIST_DIR}/pipeline/SubtitleStage.h
  ${CMAKE_CURRENT_LIST_DIR}/TrackChoice.cpp ${CMAKE_CURRENT_LIST_DIR}/TrackChoice.h
  ${CMAKE_CURRENT_LIST_DIR}/FFEncode.cpp ${CMAKE_CURRENT_LIST_DIR}/FFEncode.h
)
