-- The sounds delivered with the installation; their files are in the Sound folder.
-- Key 1 is the sound every new e-book starts with.
INSERT INTO EBOOK_C01 (SOUND_ID, SOUND_NM, SOUND_FILE, SORT_ID) VALUES ('1', '翻頁聲', 'page_turn.mp3', 1);
INSERT INTO EBOOK_C01 (SOUND_ID, SOUND_NM, SOUND_FILE, SORT_ID) VALUES ('2', '風鈴', 'wind_chime.mp3', 2);
INSERT INTO EBOOK_C01 (SOUND_ID, SOUND_NM, SOUND_FILE, SORT_ID) VALUES ('3', '小木琴', 'xylophone.mp3', 3);
INSERT INTO EBOOK_C01 (SOUND_ID, SOUND_NM, SOUND_FILE, SORT_ID) VALUES ('4', '水滴', 'water_drop.mp3', 4);
INSERT INTO EBOOK_C01 (SOUND_ID, SOUND_NM, SOUND_FILE, SORT_ID) VALUES ('5', '小鈴鐺', 'little_bell.mp3', 5);
